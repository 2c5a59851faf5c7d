-- The roles of a server ledger, made once in a cluster by a superuser (they are the cluster's, and
-- every ledger database of the cluster shares them):
--   register_owner      owns the ledger's tables and functions; never logs in. The functions run
--                       with its rights, so it must not be a superuser.
--   register_treasurer  reads every table and calls the ledger's functions; writes no table itself.
--   register_auditor    reads every table and the journal; calls nothing, writes nothing.
-- People log in as roles of their own that are members of one of the two (add-treasurer.sql,
-- add-auditor.sql).
--
--   psql -d postgres -v ON_ERROR_STOP=1 -f roles.sql
\set ON_ERROR_STOP 1
CREATE ROLE register_owner NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT;
CREATE ROLE register_treasurer NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE;
CREATE ROLE register_auditor NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE;
