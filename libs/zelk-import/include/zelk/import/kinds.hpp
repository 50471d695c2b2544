#pragma once
// The secret and field kinds an import produces: the vault's own closed sets.
#include "zelk/proto/records/enums.hpp"

namespace zelk::import {

using proto::FieldKind;
using proto::SecretKind;

}  // namespace zelk::import
