#include "placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

namespace orvanta::placement {
namespace {

std::int32_t trunc_i32(double v) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), lo, hi));
}

std::int32_t saturate_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<PhysPos> anchor_under_tray(const TrayRect& tray, PhysSize popover, std::span<const Monitor> monitors) {
  const double pw = popover.width;
  const double ph = popover.height;
  for (const auto& m : monitors) {
    double left = 0, top = 0, width = 0, height = 0;
    if (const auto* p = std::get_if<PhysPos>(&tray.position)) {
      left = p->x;
      top = p->y;
    } else {
      const auto& l = std::get<platform::LogicalPos>(tray.position);
      left = l.x * m.scale;
      top = l.y * m.scale;
    }
    if (const auto* s = std::get_if<PhysSize>(&tray.size)) {
      width = s->width;
      height = s->height;
    } else {
      const auto& l = std::get<platform::LogicalSize>(tray.size);
      width = l.width * m.scale;
      height = l.height * m.scale;
    }
    const double centre_x = left + width / 2;
    const double bottom = top + height;
    const double m_left = m.position.x;
    const double m_top = m.position.y;
    const double m_right = m_left + m.size.width;
    const double m_bottom = m_top + m.size.height;
    if (!(m_left <= centre_x && centre_x < m_right && m_top <= bottom && bottom <= m_bottom)) continue;
    const double x = std::clamp(centre_x - pw / 2, m_left, std::max(m_right - pw, m_left));
    const double y = bottom + ph <= m_bottom ? bottom : std::max(top - ph, m_top);
    return PhysPos{trunc_i32(x), trunc_i32(y)};
  }
  return std::nullopt;
}

PhysPos top_right_fallback(const Monitor& primary, PhysSize popover) {
  const std::int64_t x = std::int64_t{primary.position.x} + primary.size.width - popover.width -
                         trunc_i32(12 * primary.scale);
  const std::int64_t y = std::int64_t{primary.position.y} + trunc_i32(28 * primary.scale);
  return PhysPos{saturate_i32(x), saturate_i32(y)};
}

PhysPos centre_on(const Monitor& m, PhysSize window) {
  const std::int64_t free_w = std::max<std::int64_t>(std::int64_t{m.size.width} - window.width, 0);
  const std::int64_t free_h = std::max<std::int64_t>(std::int64_t{m.size.height} - window.height, 0);
  const std::int64_t x = std::min<std::int64_t>(m.position.x + free_w / 2, std::numeric_limits<std::int32_t>::max());
  const std::int64_t y = std::min<std::int64_t>(m.position.y + free_h / 2, std::numeric_limits<std::int32_t>::max());
  return PhysPos{saturate_i32(x), saturate_i32(y)};
}

}  // namespace orvanta::placement
