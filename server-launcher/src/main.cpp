/*
 * Process entry point; the exit status is whatever launcher_main returns.
 */
#include "launcher_main.hpp"

int main()
{
    return velmora::launcher::launcher_main();
}
