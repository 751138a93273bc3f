// plyfax: look at, check and make fax data files. The commands live in cli.cpp.
#include "plyfax/commands/cli.h"

int main(int argc, char** argv) {
    return plyfax::run(argc, argv);
}
