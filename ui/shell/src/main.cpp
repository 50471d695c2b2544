#include "app_main.hpp"

int main(int argc, char** argv) { return orvanta::run(argc, argv); }
