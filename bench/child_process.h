#pragma once

// Measurements that need a process of their own: a fresh address space, or a window of its own.

#include <functional>
#include <optional>
#include <string>

// Forks; the child runs `child` with the write end of a pipe and must end the process itself (exec or
// _exit). Returns what the child wrote, or none when it could not start or did not exit with status 0.
std::optional<std::string> RunInChild(const std::function<void(int reportFd)>& child);
