#pragma once

// Registers with the window presenter how the secondary windows of the subsystems built
// after the shell are made (recorded-files window, settings window, countdown).
void registerWindowFactories();
