#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kPsycheSuffix = "-psyche";
inline constexpr std::string_view kMoreDoneFileName = ".more-done";

// A perch id is one path component: not empty, not "." or "..", no '/' or NUL.
bool is_valid_perch_id(std::string_view id);

// Starts `<exe> echo-commune <perch_id>` detached (see start_detached: its
// own session or process group, no console, standard streams on the null
// device, so it never holds the hook's pipes) with the environment `envp`
// plus VESK_ECHO_COMMUNE=1, so that any hook it sets off stays quiet. Not
// waited for. `exe` empty means this very executable
// (own_executable_candidates).
std::expected<void, std::string> spawn_echo_commune(const std::string& exe, std::string_view argv0,
                                                    std::string_view perch_id,
                                                    const char* const* envp);

// The echo commune's work: marks <home>/veskery/<id>-psyche/.more-done when
// that sibling directory exists. A missing sibling is no error.
std::expected<void, std::string> run_echo_commune(const std::string& home,
                                                  std::string_view perch_id);

}  // namespace vesk
