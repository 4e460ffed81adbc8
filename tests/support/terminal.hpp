// A program run by absolute path in a session of its own, on a new pseudo-terminal where the
// test types as a person would (for tools that read passwords from the terminal), or with no
// terminal at all.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmarion::testing {

// Once `prompt` has been shown (after the previous answer) and the program has turned echo
// off, `typed` goes to the terminal as keystrokes; a line ends with "\n".
struct TerminalAnswer {
  std::string prompt;
  std::string typed;
};

struct TerminalRun {
  bool signalled = false;
  int status = -1;     // the exit status, or the signal number when signalled
  std::string output;  // what the terminal showed (standard output and error; lines end "\r\n")
  bool echo_at_end = false;  // the terminal echoed again after the program ended
  bool exited_with(int code) const { return !signalled && status == code; }
};

// Runs `program` with `arguments` as the leader of a new session whose controlling terminal is
// a new pseudo-terminal, answering each prompt in turn. Throws std::runtime_error when the
// program cannot be started or runs past `limit` (it is killed then).
TerminalRun run_on_terminal(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::vector<TerminalAnswer>& answers,
                            std::chrono::seconds limit = std::chrono::seconds(120));

// Runs `program` as the leader of a new session without a controlling terminal: standard input
// from /dev/null, standard output and error together in `output`.
TerminalRun run_without_terminal(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace velmarion::testing
