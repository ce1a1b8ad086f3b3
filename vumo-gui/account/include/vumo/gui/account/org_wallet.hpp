#pragma once
// The organisation view's two loads: the wallet of the session's
// organisation (balance, auto-refill, recent charges; three independent
// requests) and its hosted swarms joined with the operator's box provisions
// into the rows the view lists. Each worker body blocks on its requests and
// returns its one message; the view runs them on workers.
//
//   auto loaded = run_org_credits_worker({base, token}, "org-1");  // CreditsLoaded
//
// The organisation id goes into paths as one percent-encoded segment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/account/org_requests.hpp"

namespace vumo::gui::account {

// `unreadable`: the keys whose amount was a number outside the signed
// 64-bit range (its field then holds nothing usable; the view shows "—").
struct BalanceRecord {
  int64_t balance_cents = 0;
  std::optional<int64_t> deposits_cents;
  std::optional<int64_t> charges_cents;
  std::vector<std::string> unreadable;
  bool operator==(const BalanceRecord&) const = default;
};

struct AutoRefillSettings {
  bool enabled = false;
  std::optional<int64_t> threshold_cents;
  std::optional<int64_t> amount_cents;
  std::optional<bool> card_on_file;
  std::vector<std::string> unreadable;
  bool operator==(const AutoRefillSettings&) const = default;
};

struct ChargeRecord {
  int64_t charge_cents = 0;
  std::string model;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  std::string ts;  // as sent
  std::vector<std::string> unreadable;
  bool operator==(const ChargeRecord&) const = default;
};

struct BoxSwarm {
  std::string id;
  std::string org_id;
  std::string name;  // never empty
  std::optional<std::string> url;
  bool operator==(const BoxSwarm&) const = default;
};

struct ProvisionSummary {
  std::optional<std::string> swarm_id;
  std::string template_ref;
  std::optional<std::string> status_message;
  std::optional<std::string> box_url;
  std::string created_at;
  bool operator==(const ProvisionSummary&) const = default;
};

struct SwarmBoxRow {
  std::string name;
  std::optional<std::string> status;
  std::optional<std::string> url;
  std::optional<std::string> date;  // the date part of a time stamp
  bool operator==(const SwarmBoxRow&) const = default;
};

struct CreditsLoaded {
  base::Result<BalanceRecord> balance = base::Err("not loaded");
  base::Result<AutoRefillSettings> auto_refill = base::Err("not loaded");
  base::Result<std::vector<ChargeRecord>> charges = base::Err("not loaded");
};

struct SwarmsLoaded {
  base::Result<std::vector<SwarmBoxRow>> rows = base::Err("not loaded");
  std::optional<std::string> note;
};

base::Result<BalanceRecord> parse_balance_record(std::string_view text);
base::Result<AutoRefillSettings> parse_auto_refill(std::string_view text);
base::Result<std::vector<ChargeRecord>> parse_charge_list(std::string_view text);
base::Result<std::vector<BoxSwarm>> parse_box_swarm_list(std::string_view text);
base::Result<std::vector<ProvisionSummary>> parse_provision_list(std::string_view text);

// Swarms in order (only those of `org_id` when given), each with the first
// provision of its id; then the provisions no listed swarm claims.
std::vector<SwarmBoxRow> merge_swarm_box_rows(const std::vector<BoxSwarm>& swarms,
                                              const std::vector<ProvisionSummary>& provisions,
                                              const std::optional<std::string>& org_id);

// An amount as the view shows it: money_text of the cents, or "—" when the
// control plane sent a number outside the signed 64-bit range or a negative
// amount where only a balance may be negative.
std::string wallet_amount_text(std::optional<int64_t> cents, bool unreadable, bool may_be_negative);
bool unreadable_amount(const std::vector<std::string>& unreadable, std::string_view key);

// One line per amount of a credits load that the view shows as "—", saying
// which and why.
std::vector<std::string> unshown_amount_lines(const CreditsLoaded& loaded);

// The text before its first "T"; the whole text without one.
std::string iso_date_part(std::string_view text);

CreditsLoaded run_org_credits_worker(const ControlPlaneCall& call, const std::string& org_id);
SwarmsLoaded run_org_swarms_worker(const ControlPlaneCall& call, const std::optional<std::string>& org_id);

}  // namespace vumo::gui::account
