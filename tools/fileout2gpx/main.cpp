/*
 * Hands the command line to Run and exits with its result.
 */
#include "cli.h"

int main(int argc, char** argv) {
  return fileout2gpx::Run(argc, argv);
}
