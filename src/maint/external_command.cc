// Starting archivers and user hooks from their command templates.
//
// A template is a line of words separated by blanks; double quotes group
// blanks into a word. The first word is the program; a later word that is
// exactly "%a" or "%l" stands for the first value, one that is exactly "%f"
// or "%d" for the second. The program is started directly, with the words as
// its argument vector (the quotes removed, as a POSIX program gets argv and
// parses nothing itself). Only when it cannot be started at all (a shell
// script without "#!", a command of the shell) does the command interpreter
// run the line; there every substituted value is single-quoted, so that a
// file name can never become shell syntax.
#include "maint/external_command.h"

#include <string>
#include <vector>

#include "common/platform.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// The command line a DOS program would have got, longer lines are refused
// rather than cut (a cut line would run a different command).
constexpr std::size_t kMaxCommandLine = 575;
constexpr std::size_t kMaxWords = 39;

struct Word {
  std::string written;   // as in the template, quotes included
  std::string argument;  // quotes removed
  int placeholder = 0;   // 1: first value, 2: second value, 0: none
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<Word> splitTemplate(std::string_view text) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < text.size() && words.size() < kMaxWords) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) break;
    Word word;
    bool quoted = false;
    while (i < text.size() && (quoted || !isBlank(text[i]))) {
      char c = text[i++];
      word.written += c;
      if (c == '"') {
        quoted = !quoted;
      } else {
        word.argument += c;
      }
    }
    words.push_back(std::move(word));
  }
  for (std::size_t w = 1; w < words.size(); ++w) {
    const std::string& s = words[w].written;
    if (s == "%a" || s == "%l") words[w].placeholder = 1;
    if (s == "%f" || s == "%d") words[w].placeholder = 2;
  }
  return words;
}

// A value as one word for the POSIX shell: inside single quotes every byte
// stands for itself; a single quote is closed, escaped and reopened.
std::string shellQuote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

}  // namespace

ResultWith<int> runExternalCommand(std::string_view commandTemplate, std::string_view first,
                                   std::string_view second) {
  ResultWith<int> ran{-1, {}};
  int& code = ran.value;
  std::vector<Word> words = splitTemplate(commandTemplate);
  if (words.empty()) {
    sayFailure(Failure::kEmptyCommand);
    return ran;
  }

  std::vector<std::string> argv;
  std::string commandLine;  // what is shown
  std::string shellLine;    // what the interpreter gets
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w > 0) {
      commandLine += ' ';
      shellLine += ' ';
    }
    const Word& word = words[w];
    if (word.placeholder != 0) {
      std::string_view value = word.placeholder == 1 ? first : second;
      argv.emplace_back(value);
      commandLine += value;
      shellLine += shellQuote(value);
    } else {
      argv.push_back(word.argument);
      commandLine += word.written;
      shellLine += word.written;
    }
  }

  if (commandLine.size() > kMaxCommandLine) {
    sayFailure(Failure::kCommandTooLong, static_cast<unsigned>(kMaxCommandLine));
    say("\"%.200s...\"\n", commandLine.c_str());
    return ran;
  }

  // A run being stopped starts nothing more; one stopped while a program
  // runs ends when the program has ended (the platform passes the break
  // on to it).
  if (userBreakPending()) {
    ran.result = Result::failed(Failure::kUserBreak);
    return ran;
  }
  say("Executing \"%s\"\n", commandLine.c_str());
  ProcessResult result = platform().spawn(argv);
  if (!result.started && !userBreakPending()) {
    std::string interpreter = platform().getEnv("COMSPEC").value_or("");
    if (interpreter.empty()) interpreter = "/bin/sh";
    result = platform().spawn({interpreter, "-c", shellLine});
  }
  code = result.started ? result.exitCode : -1;
  // What a code other than 0 means is the caller's to say (an archiver's
  // failure is told as such); it is out of the ordinary all the same.
  if (code == 0) {
    say("Exit Code %d\n", code);
  } else {
    sayWarning("Exit Code %d\n", code);
  }
  if (userBreakPending()) ran.result = Result::failed(Failure::kUserBreak);
  return ran;
}

Result runHook(std::string_view commandTemplate, std::string_view first,
               std::string_view second) {
  if (commandTemplate.empty()) return {};
  return runExternalCommand(commandTemplate, first, second).result;
}

}  // namespace korvane
