#include "server_main.hpp"

int main(int argc, char** argv)
{
    return velmora::server_main(argc, argv);
}
