#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

// The fields of a control-page request, decoded from the form encoding of a query string or a
// POST body.
//
// Syntax: pieces separated by "&"; in each piece the name runs up to the first "=", the value is
// the rest (a piece without "=" is a name with an empty value; an empty piece gives an empty name
// and value). In names and values "+" is a space and "%XY" is the byte of the hexadecimal digits
// among X and Y (read from the left, up to two); a "%" with no hexadecimal digit among the next two
// characters, or with fewer than two characters after it, is copied as it stands.
//
// The stored order is the reverse of the text, so index 0 is the last field of the text and a
// name that occurs several times reads as its last occurrence.
class FormQuery
{
public:
    struct Field
    {
        std::string name;
        std::string value;
    };

    FormQuery() = default;
    explicit FormQuery(std::string_view text); // parseFields

    [[nodiscard]] int fieldCount() const { return static_cast<int>(fields_.size()); }
    // Index 0 is the front (the last field of the text); nullptr when out of range.
    [[nodiscard]] const std::string* fieldNameAt(int index) const;
    [[nodiscard]] const std::string* fieldValueAt(int index) const;

    // The value of the first field from the front whose name equals name (ASCII case-blind), or nullptr.
    [[nodiscard]] const std::string* fieldText(std::string_view name) const;
    // The value's leading decimal integer (optional sign; no digits read as 0; clamped to the int
    // range), or def when the field is absent.
    [[nodiscard]] int fieldInt(std::string_view name, int def) const;
    // 1 when the value begins with "1", "O", "o", "T" or "t", else 0; def when the field is absent.
    [[nodiscard]] int fieldFlag(std::string_view name, int def) const;

    // Form-decodes one name or value.
    [[nodiscard]] static std::string decode(std::string_view text);
    // The inverse for building addresses: every byte outside letters, digits and "-_.~*/:@!,;()'"
    // is written as "%XY", so that the text reads back unchanged through decode.
    [[nodiscard]] static std::string encode(std::string_view text);
    // Leading decimal integer as fieldInt reads it.
    [[nodiscard]] static int parseInt(std::string_view text);

private:
    std::vector<Field> fields_; // in text order; the front of the list is the back of this vector
};

} // namespace tarvello
