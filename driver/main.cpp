// plyjoin: joins fax data files. The driver does the work; this is only its entry point.
#include "dos/startup.h"
#include "driver/driver.h"

int tool_main(int argc, char** argv) {
    driver::run(argc, argv);
}
