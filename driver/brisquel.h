#pragma once

#include "driver/selection.h"

namespace brisquel {

/// The whole program after the arguments have been read as UTF-8: start-up,
/// selection and the batch. Returns the exit status.
int run_program(const argument_list& args);

}  // namespace brisquel
