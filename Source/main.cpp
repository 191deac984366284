// The telephony daemon.
#include "Source/WendmireMain.h"

int main(int argc, char** argv) { return wendmireMain(argc, argv); }
