-- An auditor's own login: a member of register_auditor, who may read the ledger and nothing more.
--
--   psql -d postgres -v ON_ERROR_STOP=1 -v user=petrov -f add-auditor.sql
--   psql -d postgres -c '\password petrov'
\set ON_ERROR_STOP 1
CREATE ROLE :"user" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE IN ROLE register_auditor;
ALTER ROLE :"user" SET default_transaction_read_only = on;
