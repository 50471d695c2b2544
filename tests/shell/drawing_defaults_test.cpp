// The start-up drawing defaults: chosen by what the machine can draw with, set
// only where the person set nothing, and never handed on to the programs the
// application starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drawing_defaults.hpp"
#include "process.hpp"

namespace {

using orvanta::platform::DrawingDefaults;
using orvanta::platform::DrawingMachine;

const DrawingMachine kNoGpu{.render_node = false};
const DrawingMachine kGpu{.render_node = true};

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& v) {
  if (v) ::setenv(name, v->c_str(), 1);
  else ::unsetenv(name);
}

std::optional<std::string> child_env(const char* name) {
  const std::string prefix = std::string(name) + "=";
  for (char* e : orvanta::process::child_environment()) {
    if (e == nullptr) break;
    const std::string_view entry(e);
    if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
  }
  return std::nullopt;
}

// One process, so the cases run in an order where "ours" comes last: once a
// name is kept from children it stays kept.
TEST(DrawingDefaults, SetOnlyWhereThePersonSetNothingAndNeverHandedOn) {
  struct Case {
    std::optional<std::string> before;  // the person's own value, if any
    bool ours;                          // whether the default applies
  };
  const Case cases[] = {
      {std::string("0"), false},  // the person asked for the probe: kept, and handed on
      {std::string(""), false},   // set, though empty: still the person's
      {std::nullopt, true},
  };
  for (const auto& c : cases) {
    for (const auto& d : DrawingDefaults::defaults()) put(d.name, c.before);
    const DrawingDefaults held(kNoGpu);
    for (const auto& d : DrawingDefaults::defaults()) {
      SCOPED_TRACE(std::string(d.name) + " before=" + c.before.value_or("<unset>"));
      EXPECT_EQ(env(d.name), c.ours ? std::optional<std::string>(d.value) : c.before);
      EXPECT_EQ(child_env(d.name), c.ours ? std::nullopt : c.before);
    }
  }
  // The rest of the environment reaches children unchanged.
  ::setenv("ORVANTA_DRAWING_TEST_OTHER", "x=y", 1);
  EXPECT_EQ(child_env("ORVANTA_DRAWING_TEST_OTHER"), std::optional<std::string>("x=y"));
  // A name that merely starts like a kept one is not kept.
  ::setenv("GDK_GL_X", "1", 1);
  EXPECT_EQ(child_env("GDK_GL_X"), std::optional<std::string>("1"));
}

// The render device is only left out where the DMA-BUF transport is off by
// this program's own default: a person who turned the transport on keeps
// WebKit's choice of device, for the buffers that transport needs.
TEST(DrawingDefaults, RenderDeviceLeftAloneWhereThePersonChoseTheTransport) {
  struct Case {
    std::optional<std::string> transport_off;  // the person's WEBKIT_DISABLE_DMABUF_RENDERER
    std::optional<std::string> device;         // WEBKIT_WEB_RENDER_DEVICE_FILE after start-up
  };
  const Case cases[] = {
      {std::string("0"), std::nullopt},
      {std::string("1"), std::nullopt},
      {std::nullopt, std::string("/dev/null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transport_off.value_or("<unset>"));
    put("WEBKIT_DISABLE_DMABUF_RENDERER", c.transport_off);
    ::unsetenv("WEBKIT_WEB_RENDER_DEVICE_FILE");
    const DrawingDefaults held(kNoGpu);
    EXPECT_EQ(env("WEBKIT_WEB_RENDER_DEVICE_FILE"), c.device);
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.transport_off.value_or("1"));
  }
}

// The machine conditions read at start, and what each leads to: only a render
// node this process can open counts as a GPU.
TEST(DrawingDefaults, AGpuIsARenderNodeThisProcessCanOpen) {
  const auto root = std::filesystem::temp_directory_path() / ("orvanta-dri-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  struct Case {
    const char* what;
    std::vector<std::string> files;    // regular files made in the folder
    std::vector<std::string> folders;  // names that cannot be opened as devices
    bool make_folder;
    bool render_node;
  };
  const Case cases[] = {
      {"no /dev/dri at all (a virtual machine or container without a GPU)", {}, {}, false, false},
      {"only a display node, no render node", {"card0"}, {}, true, false},
      {"a render node this process cannot open", {"card0"}, {"renderD128"}, true, false},
      {"a render node", {"card0", "renderD128"}, {}, true, true},
      {"one of two render nodes opens", {"renderD129"}, {"renderD128"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root);
    if (c.make_folder) std::filesystem::create_directories(root);
    for (const auto& f : c.files) std::ofstream(root / f) << "";
    for (const auto& f : c.folders) std::filesystem::create_directories(root / f);
    EXPECT_EQ(DrawingMachine::probe(root.string()).render_node, c.render_node);
  }
  std::filesystem::remove_all(root);
}

TEST(DrawingDefaults, SoftwareSwitchesOnlyWhereNoGpuDraws) {
  struct Case {
    DrawingMachine machine;
    bool software_switches;  // GDK_GL, the DMA-BUF transport, the render device, overlay scroll bars
  };
  const Case cases[] = {{kNoGpu, true}, {kGpu, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine.render_node ? "GPU" : "no GPU");
    for (const auto& d : DrawingDefaults::defaults()) ::unsetenv(d.name);
    const DrawingDefaults held(c.machine);
    for (const auto& d : DrawingDefaults::defaults()) {
      SCOPED_TRACE(d.name);
      const bool expected = d.software_only ? c.software_switches : true;
      EXPECT_EQ(env(d.name), expected ? std::optional<std::string>(d.value) : std::nullopt);
    }
    EXPECT_EQ(env("GDK_GL").has_value(), c.software_switches);
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER").has_value(), c.software_switches);
    EXPECT_EQ(env("WEBKIT_WEB_RENDER_DEVICE_FILE").has_value(), c.software_switches);
    EXPECT_EQ(env("GTK_OVERLAY_SCROLLING").has_value(), c.software_switches);
    // The script engine's thresholds cost no drawing: set everywhere.
    EXPECT_TRUE(env("JSC_thresholdForJITAfterWarmUp").has_value());
  }
}

}  // namespace
