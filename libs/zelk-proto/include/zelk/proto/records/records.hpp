// Every record the daemon and the application exchange.
#pragma once

#include "zelk/proto/records/audit.hpp"
#include "zelk/proto/records/enums.hpp"
#include "zelk/proto/records/inventory.hpp"
#include "zelk/proto/records/party.hpp"
#include "zelk/proto/records/project.hpp"
#include "zelk/proto/records/secret.hpp"
#include "zelk/proto/records/space.hpp"
#include "zelk/proto/records/stats.hpp"
