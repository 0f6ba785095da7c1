// ItemStore's settings: key/value text, and Settings → Integrations kept as
// "access" and "kind.<name>", "on" or "off".
#include "app/store/item_statements.h"
#include "app/store/item_store.h"

namespace mivo::app {

std::optional<std::string> ItemStore::setting(std::string_view key) {
  Statement& s = statements_->setting;
  ResetOnExit resetting(s);
  s.bind(1, key);
  std::optional<std::string> value;
  if (s.step()) value = s.text(0);
  return value;
}

void ItemStore::setSetting(std::string_view key, std::string_view value) {
  Statement s(db_,
              "INSERT INTO settings(key, value) VALUES (?1, ?2) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  s.bind(1, key).bind(2, value).run();
}

Integrations ItemStore::integrations() {
  Integrations out;
  out.access = setting("access").value_or("on") != "off";
  for (Kind kind : kAllKinds)
    if (const auto value = setting("kind." + std::string(kindName(kind))))
      out.kinds[static_cast<std::size_t>(kind)] = *value != "off";
  return out;
}

void ItemStore::setIntegrations(const Integrations& integrations) {
  Transaction transaction(db_);
  setSetting("access", integrations.access ? "on" : "off");
  for (Kind kind : kAllKinds)
    setSetting("kind." + std::string(kindName(kind)), integrations.allows(kind) ? "on" : "off");
  transaction.commit();
}

}  // namespace mivo::app
