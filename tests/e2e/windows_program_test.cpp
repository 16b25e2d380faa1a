// What makes the Windows program one: its version resource and application
// manifest, read back from the .exe by the system's own readers (a helper,
// tests/e2e/windows/resource_reader.cpp, run under Wine), and its window
// that stays open only when it was double-clicked, never when started from a
// shell, a script or with redirected streams.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/programs.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line of LICENSE names the licence; the one that begins with
// "Copyright" holds the year and the holders.
struct Licence {
  std::string name;
  std::string copyright;
};

Licence licence() {
  std::ifstream in(QM_LICENSE_FILE);
  Licence out;
  std::string line;
  std::getline(in, out.name);
  while (std::getline(in, line)) {
    if (line.rfind("Copyright", 0) == 0) {
      out.copyright = line;
      break;
    }
  }
  return out;
}

class WindowsResources : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(windows_unavailable_reason(), "");
    const fs::path reader = fs::path(windows_exe()).parent_path() / "resource_reader.exe";
    ASSERT_TRUE(fs::exists(reader)) << reader << " is missing";
    read = run_windows_program(reader.string(), {wine_path(windows_exe())});
    ASSERT_EQ(read.exit_code, 0) << read;
    const size_t at = read.out.find("\nmanifest\n");
    ASSERT_NE(at, std::string::npos) << read;
    version = read.out.substr(0, at + 1);
    manifest = read.out.substr(at + 10);
  }
  RunResult read;
  std::string version;
  std::string manifest;
};

TEST_F(WindowsResources, VersionResourceNamesTheProductVersionAndLicence) {
  const Licence expected = licence();
  ASSERT_NE(expected.copyright, "");
  // "Copyright (c) YEAR HOLDERS": the holders follow the third space.
  size_t at = 0;
  for (int space = 0; space < 3 && at != std::string::npos; ++space) {
    at = expected.copyright.find(' ', at == 0 ? 0 : at + 1);
  }
  ASSERT_NE(at, std::string::npos) << expected.copyright;
  const std::string holders = expected.copyright.substr(at + 1);
  const std::string numeric = std::string(QM_VERSION) + ".0";
  // VOS_NT_WINDOWS32, VFT_APP; US English in Unicode.
  EXPECT_EQ(version,
            "fixed " + numeric + " " + numeric + " 40004 1\n"
            "translation 0409 04b0\n"
            "string CompanyName " + holders + "\n"
            "string FileDescription quillmoss: the largest files of NTFS volumes\n"
            "string FileVersion " QM_VERSION "\n"
            "string InternalName quillmoss\n"
            "string LegalCopyright " + expected.copyright + ", " + expected.name + "\n"
            "string OriginalFilename quillmoss.exe\n"
            "string ProductName quillmoss\n"
            "string ProductVersion " QM_VERSION "\n"
            "manifests 1\n");
}

TEST_F(WindowsResources, ManifestIsTheSourcesWithItsThreeSettings) {
  EXPECT_EQ(manifest, file_text(QM_MANIFEST_FILE));
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
            std::string::npos);
  // Windows 7, 8, 8.1, and 10 and 11.
  for (const char* id : {"35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                         "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                         "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                         "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}) {
    EXPECT_NE(manifest.find("<supportedOS Id=\"{" + std::string(id) + "}\"/>"), std::string::npos)
        << id;
  }
  EXPECT_NE(manifest.find("<longPathAware "
                          "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                          "</longPathAware>"),
            std::string::npos);
}

// A terminal transcript without Wine's console escapes (ESC [ parameters
// letter), spaces and line ends: what a person would read there.
std::string readable(const std::string& transcript) {
  std::string text;
  for (size_t i = 0; i < transcript.size(); ++i) {
    const char c = transcript[i];
    if (c == '\x1b' && i + 1 < transcript.size() && transcript[i + 1] == '[') {
      i += 2;
      while (i < transcript.size() && !std::isalpha(static_cast<unsigned char>(transcript[i]))) ++i;
    } else if (c != ' ' && c != '\r' && c != '\n') {
      text += c;
    }
  }
  return text;
}

struct StartCase {
  const char* name;
  bool through_cmd;  // started by cmd.exe /c, as a script would
  StdinMode stdin_mode;
  TerminalMode terminal;
  std::vector<std::string> args;
  int exit_code;
};

class ClosePrompt : public testing::TestWithParam<StartCase> {};

// A wait would block on the silent terminal until the timeout: every case
// must end by itself, and nothing on either stream may ask for Enter.
TEST_P(ClosePrompt, ShellAndRedirectedRunsNeverWait) {
  const StartCase& c = GetParam();
  ASSERT_EQ(windows_unavailable_reason(), "");
  RunOptions options;
  options.stdin_mode = c.stdin_mode;
  options.terminal = c.terminal;
  options.timeout_seconds = 60;
  std::vector<std::string> args = c.args;
  std::string program = windows_exe();
  if (c.through_cmd) {
    args.insert(args.begin(), {"/c", wine_path(program)});
    program = "cmd.exe";
  }
  const RunResult run = run_windows_program(program, args, options);
  EXPECT_FALSE(run.timed_out) << run;
  EXPECT_EQ(run.exit_code, c.exit_code) << run;
  EXPECT_EQ(readable(run.err).find("Enter"), std::string::npos) << run;
  EXPECT_EQ(readable(run.out).find("Enter"), std::string::npos) << run;
}

// Drive Q: is never mapped, so its scan fails at once, as a double-clicked
// scan of C: without administrator rights would.
const StartCase kStartCases[] = {
    {"ShellOnATerminal", false, StdinMode::kTerminal, TerminalMode::kStdoutAndStderr,
     {"--version"}, 0},
    {"ShellOnATerminalFailingScan", false, StdinMode::kTerminal, TerminalMode::kStdoutAndStderr,
     {"Q:"}, 1},
    {"ScriptOnATerminal", true, StdinMode::kTerminal, TerminalMode::kStdoutAndStderr,
     {"Q:"}, 1},
    {"OutputRedirected", false, StdinMode::kTerminal, TerminalMode::kStderr, {"Q:"}, 1},
    {"InputRedirected", false, StdinMode::kNull, TerminalMode::kStdoutAndStderr, {"Q:"}, 1},
    {"EveryStreamRedirected", false, StdinMode::kNull, TerminalMode::kNone, {"Q:"}, 1},
    {"ScriptWithEveryStreamRedirected", true, StdinMode::kNull, TerminalMode::kNone, {"Q:"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Windows, ClosePrompt, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qm::e2e
