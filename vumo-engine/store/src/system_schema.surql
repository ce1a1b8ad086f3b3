-- system tables of the engine; names beginning with "_" are reserved
DEFINE TABLE IF NOT EXISTS _doc SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS content        ON _doc TYPE string;
DEFINE FIELD IF NOT EXISTS updated_at     ON _doc TYPE int;
DEFINE FIELD IF NOT EXISTS updated_by     ON _doc TYPE string;
DEFINE FIELD IF NOT EXISTS digest         ON _doc TYPE string;
DEFINE FIELD IF NOT EXISTS corr           ON _doc TYPE string;
DEFINE FIELD IF NOT EXISTS cause_event_id ON _doc TYPE option<string>;
DEFINE TABLE IF NOT EXISTS _portal SCHEMALESS;
-- _write_mark: a data write whose chain line may not be on disk yet (write_marks.hpp)
DEFINE TABLE IF NOT EXISTS _write_mark SCHEMALESS;
DEFINE TABLE IF NOT EXISTS _relates TYPE RELATION FROM _doc TO _doc SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS created_by ON _relates TYPE string;
DEFINE FIELD IF NOT EXISTS corr       ON _relates TYPE string;
DEFINE FIELD IF NOT EXISTS created_at ON _relates TYPE int;
DEFINE TABLE IF NOT EXISTS _wire TYPE RELATION FROM _node TO _node SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS kind       ON _wire TYPE string;
DEFINE FIELD IF NOT EXISTS value      ON _wire TYPE string;
DEFINE FIELD IF NOT EXISTS created_by ON _wire TYPE string;
DEFINE FIELD IF NOT EXISTS created_at ON _wire TYPE int;
DEFINE TABLE IF NOT EXISTS _secret SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS ciphertext ON _secret TYPE string;
DEFINE FIELD IF NOT EXISTS nonce      ON _secret TYPE string;
DEFINE FIELD IF NOT EXISTS updated_at ON _secret TYPE int;
DEFINE FIELD IF NOT EXISTS updated_by ON _secret TYPE string;
DEFINE FIELD IF NOT EXISTS vault      ON _secret TYPE string;
-- _mint.epoch is the principal's epoch at issue; it is compared again with the loaded epochs at
-- start-up, so a restart never undoes a revocation
DEFINE TABLE IF NOT EXISTS _mint SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS reference_hash ON _mint TYPE string;
DEFINE FIELD IF NOT EXISTS principal_kind ON _mint TYPE string;
DEFINE FIELD IF NOT EXISTS principal_id   ON _mint TYPE string;
DEFINE FIELD IF NOT EXISTS role           ON _mint TYPE option<string>;
DEFINE FIELD IF NOT EXISTS created_ms     ON _mint TYPE int;
DEFINE FIELD IF NOT EXISTS expires_ms     ON _mint TYPE int;
DEFINE FIELD IF NOT EXISTS epoch          ON _mint TYPE int;
DEFINE FIELD IF NOT EXISTS swarm          ON _mint TYPE option<string>;
-- _session.role: owner, admin, member or guest; absent on older rows (loads as no role = guest)
-- _session.swarm: SHA-256 hex of the canonical data-directory path of the issuing engine
DEFINE TABLE IF NOT EXISTS _session SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS token_hash     ON _session TYPE string;
DEFINE FIELD IF NOT EXISTS principal_kind ON _session TYPE string;
DEFINE FIELD IF NOT EXISTS principal_id   ON _session TYPE string;
DEFINE FIELD IF NOT EXISTS created_ms     ON _session TYPE int;
DEFINE FIELD IF NOT EXISTS expires_ms     ON _session TYPE int;
DEFINE FIELD IF NOT EXISTS epoch          ON _session TYPE int;
DEFINE FIELD IF NOT EXISTS role           ON _session TYPE option<string>;
DEFINE FIELD IF NOT EXISTS swarm          ON _session TYPE option<string>;
DEFINE INDEX IF NOT EXISTS sess_hash ON _session FIELDS token_hash UNIQUE;
DEFINE TABLE IF NOT EXISTS _principal_epoch SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS principal_id ON _principal_epoch TYPE string;
DEFINE FIELD IF NOT EXISTS epoch        ON _principal_epoch TYPE int;
DEFINE INDEX IF NOT EXISTS pep_id ON _principal_epoch FIELDS principal_id UNIQUE;
-- _user.role: what a login issues; absent on older and seeded rows (loads as owner)
DEFINE TABLE IF NOT EXISTS _user SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS principal_id ON _user TYPE string;
DEFINE FIELD IF NOT EXISTS email        ON _user TYPE string;
DEFINE FIELD IF NOT EXISTS pw_hash      ON _user TYPE string;
DEFINE FIELD IF NOT EXISTS created_ms   ON _user TYPE int;
DEFINE FIELD IF NOT EXISTS role         ON _user TYPE option<string>;
DEFINE INDEX IF NOT EXISTS user_email ON _user FIELDS email UNIQUE;
DEFINE INDEX IF NOT EXISTS user_pid ON _user FIELDS principal_id UNIQUE;
-- _login_address: where an account signed in lately; account is the SHA-256 hex of its e-mail,
-- address what the login throttle counts (an IPv4 address, or an IPv6 /64 prefix)
DEFINE TABLE IF NOT EXISTS _login_address SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS account      ON _login_address TYPE string;
DEFINE FIELD IF NOT EXISTS address      ON _login_address TYPE string;
DEFINE FIELD IF NOT EXISTS signed_in_ms ON _login_address TYPE int;
DEFINE INDEX IF NOT EXISTS login_address_account ON _login_address FIELDS account;
-- _module: content-addressed; the record id is the SHA-256 hex of the module bytes, b64 the bytes
DEFINE TABLE IF NOT EXISTS _module SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS b64 ON _module TYPE string;
DEFINE TABLE IF NOT EXISTS _usage SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS agent_id      ON _usage TYPE string;
DEFINE FIELD IF NOT EXISTS model         ON _usage TYPE string;
DEFINE FIELD IF NOT EXISTS input_tokens  ON _usage TYPE int;
DEFINE FIELD IF NOT EXISTS output_tokens ON _usage TYPE int;
DEFINE FIELD IF NOT EXISTS cache_read    ON _usage TYPE int;
DEFINE FIELD IF NOT EXISTS cache_write   ON _usage TYPE int;
DEFINE FIELD IF NOT EXISTS cost_usd      ON _usage TYPE float;
DEFINE FIELD IF NOT EXISTS duration_ms   ON _usage TYPE int;
DEFINE FIELD IF NOT EXISTS ts            ON _usage TYPE int;
DEFINE INDEX IF NOT EXISTS usage_agent ON _usage FIELDS agent_id;
DEFINE TABLE IF NOT EXISTS _conversation SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS agent_id             ON _conversation TYPE string;
DEFINE FIELD IF NOT EXISTS role                 ON _conversation TYPE string;
DEFINE FIELD IF NOT EXISTS text                 ON _conversation TYPE string;
DEFINE FIELD IF NOT EXISTS sender               ON _conversation TYPE string;
DEFINE FIELD IF NOT EXISTS corr                 ON _conversation TYPE string;
DEFINE FIELD IF NOT EXISTS ts                   ON _conversation TYPE int;
DEFINE FIELD IF NOT EXISTS ord                  ON _conversation TYPE int;
DEFINE FIELD IF NOT EXISTS compacted_through    ON _conversation TYPE option<int>;
DEFINE FIELD IF NOT EXISTS compacted_through_ts ON _conversation TYPE option<int>;
DEFINE INDEX IF NOT EXISTS conv_agent ON _conversation FIELDS agent_id;
DEFINE TABLE IF NOT EXISTS _mailbox SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS agent_id     ON _mailbox TYPE string;
DEFINE FIELD IF NOT EXISTS msg_id       ON _mailbox TYPE string;
DEFINE FIELD IF NOT EXISTS sender       ON _mailbox TYPE string;
DEFINE FIELD IF NOT EXISTS content      ON _mailbox TYPE string;
DEFINE FIELD IF NOT EXISTS corr         ON _mailbox TYPE string;
DEFINE FIELD IF NOT EXISTS ord          ON _mailbox TYPE int;
DEFINE FIELD IF NOT EXISTS enqueued_ts  ON _mailbox TYPE int;
DEFINE FIELD IF NOT EXISTS delivered_ts ON _mailbox TYPE int;
DEFINE FIELD IF NOT EXISTS acked        ON _mailbox TYPE int;
DEFINE INDEX IF NOT EXISTS mbox_agent ON _mailbox FIELDS agent_id;
-- _agent_stream: append-only raw harness events; (agent_id, session_id, offset) is made unique by a
-- record id derived from it, not by an index (rows without an offset must not collide)
DEFINE TABLE IF NOT EXISTS _agent_stream SCHEMAFULL CHANGEFEED 3d;
DEFINE FIELD IF NOT EXISTS agent_id   ON _agent_stream TYPE string;
DEFINE FIELD IF NOT EXISTS session_id ON _agent_stream TYPE string;
DEFINE FIELD IF NOT EXISTS turn_id    ON _agent_stream TYPE string;
DEFINE FIELD IF NOT EXISTS seq        ON _agent_stream TYPE int;
DEFINE FIELD IF NOT EXISTS ord        ON _agent_stream TYPE int;
DEFINE FIELD IF NOT EXISTS event      ON _agent_stream TYPE string;
DEFINE FIELD IF NOT EXISTS ts         ON _agent_stream TYPE int;
DEFINE FIELD IF NOT EXISTS offset     ON _agent_stream TYPE option<int>;
DEFINE INDEX IF NOT EXISTS stream_agent ON _agent_stream FIELDS agent_id, session_id;
-- _user_presence: last position and colour per presence label (display name), not tied to _user
DEFINE TABLE IF NOT EXISTS _user_presence SCHEMAFULL;
DEFINE FIELD IF NOT EXISTS label      ON _user_presence TYPE string;
DEFINE FIELD IF NOT EXISTS x          ON _user_presence TYPE float;
DEFINE FIELD IF NOT EXISTS y          ON _user_presence TYPE float;
DEFINE FIELD IF NOT EXISTS cr         ON _user_presence TYPE int;
DEFINE FIELD IF NOT EXISTS cg         ON _user_presence TYPE int;
DEFINE FIELD IF NOT EXISTS cb         ON _user_presence TYPE int;
DEFINE FIELD IF NOT EXISTS updated_ms ON _user_presence TYPE int;
DEFINE INDEX IF NOT EXISTS presence_label ON _user_presence FIELDS label UNIQUE;
-- every enqueue looks its message id up first: without this index that check scans the whole mailbox
DEFINE INDEX IF NOT EXISTS mbox_msg ON _mailbox FIELDS msg_id;
