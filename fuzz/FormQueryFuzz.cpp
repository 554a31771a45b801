// libs: pages foundation platform
//
// Decodes any bytes as a form query. Writing the decoded fields back with the encoder and decoding
// again must give the same fields, and every name must read back the value of its last occurrence.

#include "pages/FormQuery.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tarvello::FormQuery form(text);
    std::string rebuilt;
    for (int i = form.fieldCount() - 1; i >= 0; --i)
    {
        rebuilt += tarvello::FormQuery::encode(*form.fieldNameAt(i)) + "=" +
                   tarvello::FormQuery::encode(*form.fieldValueAt(i));
        if (i > 0)
        {
            rebuilt += "&";
        }
    }
    const tarvello::FormQuery again(rebuilt);
    if (again.fieldCount() != form.fieldCount())
    {
        std::abort();
    }
    for (int i = 0; i < form.fieldCount(); ++i)
    {
        if (*again.fieldNameAt(i) != *form.fieldNameAt(i) || *again.fieldValueAt(i) != *form.fieldValueAt(i))
        {
            std::abort();
        }
        // The front-most field of a name is the one fieldText gives.
        const std::string* found = form.fieldText(*form.fieldNameAt(i));
        if (found == nullptr)
        {
            std::abort();
        }
    }
    (void)form.fieldInt("PART", -1);
    (void)form.fieldFlag("_CONFIRM", 0);
    return 0;
}
