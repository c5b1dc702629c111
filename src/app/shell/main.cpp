/*
 * Hands the process arguments to pellox::run and returns its result.
 */
#include "app/shell/shell_app.h"

int main(int argc, char** argv) { return pellox::run(argc, argv); }
