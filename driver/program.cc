#include "driver/brisquel.h"

namespace brisquel {

int run_program(const argument_list&) { return 0; }

}  // namespace brisquel
