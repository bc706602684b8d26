#pragma once

#include "shell/PopWindowManager.h"

#include <vector>

// Registers with the window presenter how the secondary windows of the subsystems built
// after the shell are made (recorded-files window, settings window, countdown). Answers
// the kinds that still have no factory afterwards (empty when every kind can be shown);
// each is logged as an error.
std::vector<PopWindowManager::WindowKind> registerWindowFactories();
