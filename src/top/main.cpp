// Process entry: hands the argument words to the interpreter, which never
// returns (it ends through leave_program).
#include "top/top.h"

int main(int argc, char** argv) { talvo_main(argc, argv); }
