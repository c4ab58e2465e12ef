// The relaunch helper on its own, as the application runs it, for the relaunch tests.
#include "system/RelaunchService.h"

int main(int argc, char* argv[]) { return RelaunchService::runHelper(argc, argv); }
