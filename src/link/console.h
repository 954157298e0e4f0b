// Where the texts meant for people go: announcements, progress, results, dumps, the core list.
#pragma once

#include <cstdarg>
#include <cstdio>

// The standard output by default. The error stream while the standard output carries a file's
// bytes, and nothing at all (null) while it carries a program's JSON, so that neither is
// mixed with text.
std::FILE* people_stream();
void set_people_stream(std::FILE* stream);

// printf, puts and putchar onto the people's stream; nothing when it is null. Write errors
// (a closed pipe) are not the run's concern: the actions go on.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say_line(const char* text);
void say_char(char c);
// Pushes out what the stream holds, so that a progress line shows before the next exchange.
void say_flush();
