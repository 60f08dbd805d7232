/*
 * Hands the command line to morvaxin_main and returns its status.
 */
#include "morvaxin.h"

int main(int argc, char **argv) { return morvaxin_main(argc, argv); }
