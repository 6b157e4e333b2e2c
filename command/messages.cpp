#include "messages.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

const char *const me = "vidcodecs";

void say(const std::string &text) { write_all(2, std::string(me) + ": " + text + "\n"); }

void refuse(const std::string &text) {
  say(text);
  exit(1);
}

void refuse_errno(const std::string &what) {
  int error = errno;
  refuse(what + ": " + why(error) + ".");
}

std::string quoted(const std::string &path) {
  // A backslash before a newline joins the lines in sh: such a path goes in
  // single quotes, where a newline is itself.
  if (path.find('\n') != std::string::npos) {
    std::string out = "'";
    for (char c : path)
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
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

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string utc(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts;
  gmtime_r(&t, &parts);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}
