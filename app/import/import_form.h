// The JSON import form, read and written: items of any kind, meetings with
// their segments. The form is described in app/README.md.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/store/item.h"
#include "library/json_value.h"

namespace mivo::app {

// Items from the text of a JSON import file; `name` labels errors. A text
// that does not hold what the form requires throws an Error whose message
// names the file, the item and the member at fault.
std::vector<Item> itemsFromJSON(std::string_view json, const std::string& name);

// Items from the text of a ".jsonl" file: one item object a line, blank
// lines passed over, and errors named by line ("notes.jsonl: line 3: ...").
// A text that is one JSON document, or whose first line is none, is read as
// itemsFromJSON() reads it: an export saved under this name.
std::vector<Item> itemsFromJSONLines(std::string_view text, const std::string& name);

// The item in the JSON import form, as one object: every field that
// itemsFromJSON() reads, its id included, so that reading the object back
// gives the same item. Empty optional fields are left out; the date is
// local time with its offset from UTC ("2026-12-08T09:12:00+01:00").
JSONValue importForm(const Item& item);

}  // namespace mivo::app
