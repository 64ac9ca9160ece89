#include "driver/brisquel.h"

int main(int argc, char** argv) {
  brisquel::argument_list args(argv, argv + argc);
  return brisquel::run_program(args);
}
