#include "app/run.hpp"

int main()
{
    return velmora::run();
}
