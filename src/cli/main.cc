#include <cstdio>

#include "cli/real_main.h"

int main(int argc, char** argv) { return realMain(argc, argv, stdout, stderr); }
