#pragma once
// Replies carrying a record or a list of records as compact JSON.

#include "core/record_json.hpp"
#include "core/result.hpp"
#include "http/reply.hpp"

namespace velmora {

// 200 application/json with the compact text of a record or a list of records.
template<class Value>
Reply record_reply(Value const& value)
{
    return json_reply(to_json_text(value));
}

// record_reply of a loaded value, or its error.
template<class Value>
Result<Reply> result_reply(Result<Value> const& result)
{
    if (!result)
        return result.error();
    return record_reply(*result);
}

} // namespace velmora
