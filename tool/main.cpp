#include "korvel.h"

int main(int argc, char **argv) { korvel::korvel_main(argc, argv); }
