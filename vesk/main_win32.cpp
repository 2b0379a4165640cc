// wmain: the command line and the environment come as UTF-16 and are handed
// on as UTF-8, whatever the machine's code page.

#include <windows.h>

#include <string>
#include <vector>

#include "vesk/cli.h"
#include "vesk/win32_support.h"

namespace {

std::vector<std::string> environment_block() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    out.push_back(vesk::to_utf8(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(vesk::to_utf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::vector<std::string> env = environment_block();
  std::vector<const char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  return vesk::run_cli(argc, argv.data(), envp.data());
}
