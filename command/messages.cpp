#include "messages.h"

#include <string.h>
#include <unistd.h>

const char *const me = "vidcodecs";

void say(const std::string &text) {
  std::string line = std::string(me) + ": " + text + "\n";
  if (write(2, line.data(), line.size()) < 0) {
  }
}

void refuse(const std::string &text) {
  say(text);
  _exit(1);
}

std::string quoted(const std::string &path) {
  // As bash's printf %q gives it, with backslashes.
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    bool first = i == 0, after_assign = i > 0 && (path[i - 1] == '=' || path[i - 1] == ':');
    if (strchr(" \t\n'\"\\|&;()<>!{}*[?]^$`,", c) || (c == '~' && (first || after_assign)) ||
        (c == '#' && first))
      out += '\\';
    out += c;
  }
  return out.empty() ? "''" : out;
}

std::string why(int error) {
  // strerror's texts are the C locale's: the command never sets another.
  return strerror(error);
}
