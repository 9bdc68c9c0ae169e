/*
 * Program entry point: passes the command line to TonariaMain and returns its exit code.
 */
#include "ui/Program.h"

int main(int Argc, char** Argv) {
  return tonaria::TonariaMain(Argc, Argv);
}
