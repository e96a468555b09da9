// Windows ends a GUI program through its window and has no broken-pipe
// signal: there is nothing to set up.
#include "life/program_signals.h"

void ignore_broken_pipes() {}

ProbesEndWithProgram::ProbesEndWithProgram(Brimholt&) {}

ProbesEndWithProgram::~ProbesEndWithProgram() = default;
