#include "vumo/gui/account/org_wallet.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "json_fields.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/money.hpp"

namespace vumo::gui::account {
namespace {

namespace jf = json_fields;

// The date of a time stamp, none when that leaves nothing.
std::optional<std::string> date_of(std::string_view stamp) {
  std::string date = iso_date_part(stamp);
  if (date.empty()) return std::nullopt;
  return date;
}

// The keys of `keys` whose value is a whole number too large for 64 bits.
std::vector<std::string> too_large(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  std::vector<std::string> out;
  for (const char* key : keys) {
    if (jf::out_of_range_integer(obj, key)) out.emplace_back(key);
  }
  return out;
}

void say_unshown(std::vector<std::string>& out, const std::vector<std::string>& unreadable, std::string_view what) {
  for (const auto& key : unreadable)
    out.push_back(fmt::format("{} `{}` does not fit in 64 bits; shown as \u2014", what, key));
}

void say_negative(std::vector<std::string>& out, const std::optional<int64_t>& cents, std::string_view what,
                  std::string_view key) {
  if (cents && *cents < 0) out.push_back(fmt::format("{} `{}` is negative ({}); shown as \u2014", what, key, *cents));
}

}  // namespace

std::string iso_date_part(std::string_view text) { return std::string(text.substr(0, text.find('T'))); }

bool unreadable_amount(const std::vector<std::string>& unreadable, std::string_view key) {
  return std::find(unreadable.begin(), unreadable.end(), key) != unreadable.end();
}

std::string wallet_amount_text(std::optional<int64_t> cents, bool unreadable, bool may_be_negative) {
  if (unreadable || !cents || (*cents < 0 && !may_be_negative)) return "\u2014";
  return money_text(*cents);
}

std::vector<std::string> unshown_amount_lines(const CreditsLoaded& loaded) {
  std::vector<std::string> out;
  if (loaded.balance) {
    say_unshown(out, loaded.balance->unreadable, "balance");
    say_negative(out, loaded.balance->deposits_cents, "balance", "deposits_cents");
    say_negative(out, loaded.balance->charges_cents, "balance", "charges_cents");
  }
  if (loaded.auto_refill) {
    say_unshown(out, loaded.auto_refill->unreadable, "auto-refill");
    say_negative(out, loaded.auto_refill->threshold_cents, "auto-refill", "threshold_cents");
    say_negative(out, loaded.auto_refill->amount_cents, "auto-refill", "amount_cents");
  }
  if (loaded.charges) {
    for (const auto& c : *loaded.charges) {
      const std::string what = fmt::format("charge of {} at {}", c.model, c.ts);
      say_unshown(out, c.unreadable, what);
      say_negative(out, c.charge_cents, what, "charge_cents");
    }
  }
  return out;
}

base::Result<BalanceRecord> parse_balance_record(std::string_view text) {
  auto doc = jf::parse_answer(text, "/balance");
  if (!doc) return base::Err(doc.error());
  auto unreadable = too_large(*doc, {"balance_cents", "deposits_cents", "charges_cents"});
  auto balance = jf::integer(*doc, "balance_cents");
  if (!balance && !unreadable_amount(unreadable, "balance_cents"))
    return base::Err("/balance response missing `balance_cents`");
  return BalanceRecord{balance.value_or(0), jf::integer(*doc, "deposits_cents"), jf::integer(*doc, "charges_cents"),
                       std::move(unreadable)};
}

base::Result<AutoRefillSettings> parse_auto_refill(std::string_view text) {
  auto doc = jf::parse_answer(text, "/auto-refill");
  if (!doc) return base::Err(doc.error());
  auto enabled = jf::boolean(*doc, "enabled");
  if (!enabled) return base::Err("/auto-refill response missing `enabled`");
  return AutoRefillSettings{*enabled, jf::integer(*doc, "threshold_cents"), jf::integer(*doc, "amount_cents"),
                            jf::boolean(*doc, "card_on_file"), too_large(*doc, {"threshold_cents", "amount_cents"})};
}

base::Result<std::vector<ChargeRecord>> parse_charge_list(std::string_view text) {
  return jf::read_each(text, "/charges", [](const nlohmann::json& item) -> std::optional<ChargeRecord> {
    auto unreadable = too_large(item, {"charge_cents"});
    auto cents = jf::integer(item, "charge_cents");
    if (!cents && unreadable.empty()) return std::nullopt;
    return ChargeRecord{cents.value_or(0),
                        jf::text_or(item, "model", ""),
                        jf::integer(item, "input_tokens").value_or(0),
                        jf::integer(item, "output_tokens").value_or(0),
                        jf::text_or(item, "ts", ""),
                        std::move(unreadable)};
  });
}

base::Result<std::vector<BoxSwarm>> parse_box_swarm_list(std::string_view text) {
  // The switcher's reading of the same answer, without the status.
  auto listed = parse_swarm_list(text);
  if (!listed) return base::Err(listed.error());
  std::vector<BoxSwarm> out;
  for (auto& s : *listed) out.push_back({std::move(s.id), std::move(s.org_id), std::move(s.name), std::move(s.url)});
  return out;
}

base::Result<std::vector<ProvisionSummary>> parse_provision_list(std::string_view text) {
  return jf::read_each(text, "/me/provisions", [](const nlohmann::json& item) -> std::optional<ProvisionSummary> {
    return ProvisionSummary{jf::nonempty_text(item, "swarm_id"), jf::nonempty_text(item, "template_ref").value_or(""),
                            jf::nonempty_text(item, "status_message"), jf::nonempty_text(item, "box_url"),
                            jf::nonempty_text(item, "created_at").value_or("")};
  });
}

std::vector<SwarmBoxRow> merge_swarm_box_rows(const std::vector<BoxSwarm>& swarms,
                                              const std::vector<ProvisionSummary>& provisions,
                                              const std::optional<std::string>& org_id) {
  std::map<std::string, const ProvisionSummary*> by_swarm;
  for (const auto& p : provisions) {
    if (p.swarm_id) by_swarm.try_emplace(*p.swarm_id, &p);
  }
  std::vector<SwarmBoxRow> rows;
  std::set<std::string> listed;
  for (const auto& s : swarms) {
    if (org_id && s.org_id != *org_id) continue;
    const ProvisionSummary* p = nullptr;
    if (!s.id.empty()) {
      listed.insert(s.id);
      if (auto it = by_swarm.find(s.id); it != by_swarm.end()) p = it->second;
    }
    SwarmBoxRow row{s.name, p ? p->status_message : std::nullopt, s.url, std::nullopt};
    if (!row.url && p) row.url = p->box_url;
    if (p) row.date = date_of(p->created_at);
    rows.push_back(std::move(row));
  }
  for (const auto& p : provisions) {
    if (p.swarm_id && listed.contains(*p.swarm_id)) continue;
    rows.push_back(
        {p.template_ref.empty() ? "(box)" : p.template_ref, p.status_message, p.box_url, date_of(p.created_at)});
  }
  return rows;
}

CreditsLoaded run_org_credits_worker(const ControlPlaneCall& call, const std::string& org_id) {
  const std::string org = "/orgs/" + path_segment(org_id);
  CreditsLoaded out;
  out.balance = control_plane_read(call, org + "/balance", parse_balance_record);
  out.auto_refill = control_plane_read(call, org + "/auto-refill", parse_auto_refill);
  out.charges = control_plane_read(call, org + "/charges", parse_charge_list);
  return out;
}

SwarmsLoaded run_org_swarms_worker(const ControlPlaneCall& call, const std::optional<std::string>& org_id) {
  auto swarms = control_plane_read(call, "/swarms", parse_box_swarm_list);
  auto provisions = control_plane_read(call, "/me/provisions", parse_provision_list);  // always asked
  if (swarms && provisions) return {merge_swarm_box_rows(*swarms, *provisions, org_id), std::nullopt};
  if (swarms) {
    return {merge_swarm_box_rows(*swarms, {}, org_id),
            fmt::format("couldn't load live box status ({})", provisions.error())};
  }
  if (provisions) {
    return {merge_swarm_box_rows({}, *provisions, org_id),
            fmt::format("couldn't load the swarm list ({})", swarms.error())};
  }
  return {base::Err(swarms.error()), std::nullopt};
}

}  // namespace vumo::gui::account
