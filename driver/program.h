#pragma once

#include "driver/batch.h"
#include "driver/selection.h"

namespace brisquel {

/// The whole program after the arguments have been read as UTF-8: start-up,
/// selection and the batch over the videos with the given job and display.
/// Returns the exit status.
int run_program(const argument_list& args, const program_parts& parts);

}  // namespace brisquel
