#pragma once
// Named detached threads of the AT-command library.

#include <functional>
#include <string>

// Starts a detached thread named `name` (cut to 15 characters) running `body`. False when the
// thread cannot be created.
bool QrsThreadSpawn(const std::string& name, std::function<void()> body);
