# Debian's hardening flags (what `dpkg-buildflags` gives with bindnow) on the
# optimised builds: glibc's checked string and memory functions, the stack
# protector, format-string checks, and a read-only relocation table with every
# symbol bound at start. Debug and sanitizer builds go without: the checked
# functions need optimisation, and the sanitizers do these checks their own way.
option(ZELK_HARDEN "Build with Debian's hardening flags (optimised builds without sanitizers)" ON)
if(ZELK_HARDEN AND NOT ZELK_SANITIZE AND NOT ZELK_LIBFUZZER)
  set(_zelk_optimised $<NOT:$<CONFIG:Debug>>)
  add_compile_options(
    $<${_zelk_optimised}:-U_FORTIFY_SOURCE>
    $<${_zelk_optimised}:-D_FORTIFY_SOURCE=2>
    -fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
