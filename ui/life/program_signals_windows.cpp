// Windows ends a GUI program through its window, has no broken-pipe signal,
// and ends each ping's job with the program: there is nothing to set up.
#include "life/program_signals.h"

void ignore_broken_pipes() {}

ProbesEndWithProgram::ProbesEndWithProgram() = default;

ProbesEndWithProgram::~ProbesEndWithProgram() = default;
