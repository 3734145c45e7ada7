#pragma once
// A full disk met while storing a change: the clinic's to fix, not a fault
// of the server. Every file write of a change (note bodies, attachments,
// spooled uploads, backups) answers it the same way: 507 with a text from
// the one table, the change not stored.

#include "core/api_error.hpp"

#include <system_error>

namespace velmora {

// Whether a failed write, flush or file creation found the disk full, or
// the data folder's owner past its quota (which the clinic fixes alike).
bool is_disk_full(std::error_code error);
bool is_disk_full(int error_number);

// What a change whose file write failed with `error` answers: 507 "the
// change was not stored" on a full disk, else the Io fault with its text.
ApiError change_write_error(std::error_code error);

} // namespace velmora
