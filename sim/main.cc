// quenor-sim: the management-cluster simulator.
#include "sim/app/commands.h"

int main(int argc, char** argv) { return sim::app::RunMain(argc, argv); }
