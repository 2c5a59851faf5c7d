-- A treasurer's own login: a member of register_treasurer, with the time limits that keep one
-- stuck session from holding every other treasurer (a session idle inside a transaction is ended
-- after 10 s, a lock is waited for at most 5 s, a statement runs at most 30 s). The name comes in
-- as a psql variable and is quoted by psql as a name; the password is set afterwards with
-- \password, so that it never stands in a file or in the shell's history.
--
--   psql -d postgres -v ON_ERROR_STOP=1 -v user=ivanova -f add-treasurer.sql
--   psql -d postgres -c '\password ivanova'
\set ON_ERROR_STOP 1
CREATE ROLE :"user" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE IN ROLE register_treasurer;
ALTER ROLE :"user" SET idle_in_transaction_session_timeout = '10s';
ALTER ROLE :"user" SET lock_timeout = '5s';
ALTER ROLE :"user" SET statement_timeout = '30s';
