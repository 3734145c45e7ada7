/*
 * Rethrows the stored exception so that the catch clauses can sort it by type; `failure` must not
 * be null.
 */
#include "velmora/common/exception_text.hpp"

namespace velmora {

std::string exception_text(std::exception_ptr const& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (std::exception const& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace velmora
