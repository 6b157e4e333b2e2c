// What the command says: one line each, on standard error, after its name.
#pragma once

#include <string>

extern const char *const me;
void say(const std::string &text);
// refuse: says why nothing (more) was done, and ends with status 1 (by
// exit: see processes.h, a refusal).
[[noreturn]] void refuse(const std::string &text);
// refuse_errno: refuse, with errno's text after WHAT.
[[noreturn]] void refuse_errno(const std::string &what);
// quoted: a path as the shell takes it back, for a command that the user
// is told to type.
std::string quoted(const std::string &path);
// utc: a time (seconds since the epoch) as said: 2024-03-01 12:00:00 UTC.
std::string utc(long long seconds);
// errno's text, as the C locale gives it.
std::string why(int error);
// write_all: TEXT to FD, however short each write; false, with errno set,
// when one fails.
bool write_all(int fd, const std::string &text);
