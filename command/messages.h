// What the command says: one line each, on standard error, after its name.
#pragma once

#include <string>

extern const char *const me;
void say(const std::string &text);
// refuse: says why nothing (more) was done, and ends with status 1.
[[noreturn]] void refuse(const std::string &text);
// quoted: a path as the shell takes it back, for a command that the user
// is told to type.
std::string quoted(const std::string &path);
// errno's text, as the C locale gives it.
std::string why(int error);
