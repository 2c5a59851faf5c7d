-- A ledger on a PostgreSQL server: the tables of a book of format 3 (docs/book-format.md) in the
-- schema `ledger`, the view `journal`, the journal kept append-only, the rights of treasurers and
-- auditors, and the functions through which treasurers write.
--
-- Applied once to a database of its own by an administrator, after roles.sql:
--   psql -d ledger -v ON_ERROR_STOP=1 -f ledger.sql
-- as a superuser or as a member of register_owner; everything is made and owned by
-- register_owner, in one transaction.
--
-- What differs from a book: a row that holds a member always has an identity (registrations give
-- one), each setting is one line (its name unique), and there is no `ledger_copies` (the
-- contributions table's own copies are a window's, made at its change of page: a window reading
-- the ledger shows the register's). Nothing but the functions below writes the tables: each is one
-- transaction that takes the ledger's order under the one row of `book`, locked for update, so
-- operations are numbered, applied and committed one after another, and a reader that has every
-- operation up to N can ask for those past N and miss none.
--
-- Refusals carry SQLSTATE codes of the class RG, so a client tells them apart without reading the
-- message (which is a treasurer's text, in Russian):
--   RG001  this identity is booked already (DETAIL: the operation's number): a resend after a lost
--          answer, never booked twice
--   RG002  the operation is reversed already, by another writer
--   RG003  a sum would leave 32 bits
--   RG004  no row holds the member
--   RG005  an operation that is not reversed (a reversal, a file opened, an entry changed)
--   RG006  a reversal meets an empty cell
--   RG007  no room for a new entry
--   RG008  a member of this identity is registered already
--   RG009  an entry's text was changed by another writer since the caller read it
--   RG010  a parameter the ledger cannot take
--   RG011  the operation to reverse is not in the journal
--   RG012  a ledger is uploaded only into an empty one
--   RG900  the journal is only appended to

\set ON_ERROR_STOP 1
BEGIN;
SET LOCAL ROLE register_owner;
SET LOCAL search_path = pg_catalog, pg_temp;
SET LOCAL client_min_messages = warning;

CREATE SCHEMA ledger;
REVOKE ALL ON SCHEMA ledger FROM PUBLIC;
GRANT USAGE ON SCHEMA ledger TO register_treasurer, register_auditor;

-- The sizes, one row: the row counts of the register and of the contributions table, and the row
-- of the last registration. Its lock is the ledger's order.
CREATE TABLE ledger.book (
  register_rows integer NOT NULL CHECK (register_rows BETWEEN 2 AND 10000002),
  contribution_rows integer NOT NULL CHECK (contribution_rows BETWEEN 2 AND 10000002),
  current_row integer NOT NULL CHECK (current_row BETWEEN 0 AND 10000001)
);
CREATE UNIQUE INDEX book_one_row ON ledger.book ((true));
INSERT INTO ledger.book VALUES (2, 2, 0);

-- One line for each row of the tables that holds anything: the register's five cells, the three
-- contributions, the member's identity (16 bytes; NULL only for a row that holds amounts alone).
CREATE TABLE ledger.entries (
  row integer PRIMARY KEY CHECK (row BETWEEN 1 AND 10000001),
  number integer,
  full_name text,
  origin text,
  entry_date text,
  exit_date text,
  contribution_1 integer,
  contribution_2 integer,
  contribution_3 integer,
  id bytea UNIQUE CHECK (octet_length(id) = 16 AND id <> '\x00000000000000000000000000000000'::bytea)
)
-- Room on each page for a new version of every row on it: a reset (or its reversal) changes
-- every row, and each new version then stays on its page without a new entry in the indexes.
WITH (fillfactor = 45);

CREATE TABLE ledger.operations (
  operation bigint PRIMARY KEY CHECK (operation >= 1),
  id text NOT NULL UNIQUE CHECK (id ~ '^[0-9a-f]{32}$'),
  kind text NOT NULL CHECK (kind IN ('Начисление', 'Начисление за месяц', 'Взнос', 'Обнуление', 'Сторно', 'Остаток',
                                     'Открыт файл', 'Изменение')),
  time text NOT NULL CHECK (time ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}([+-][0-9]{2}:[0-9]{2}|Z)$'),
  date text NOT NULL CHECK (date ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$'),
  note text,
  author text,
  reverses text CHECK (reverses ~ '^[0-9a-f]{32}$'),
  file text,
  rows_before integer,
  rows_after integer,
  CHECK ((kind = 'Сторно') = (reverses IS NOT NULL)),
  CHECK ((kind = 'Открыт файл') = (rows_before IS NOT NULL AND rows_after IS NOT NULL))
);
-- The journal's lines are read in the ledger's order, each operation's own line first, through
-- this index and those of postings and entry_texts below, without a sort (the client's read:
-- ORDER BY operation, then 0 for the operation's line, its posting or line number for the others).
CREATE INDEX operations_in_order ON ledger.operations (operation, (0::bigint));
-- An operation is reversed once at most.
CREATE UNIQUE INDEX operations_reversed_once ON ledger.operations (reverses)
  WHERE reverses IS NOT NULL;

CREATE TABLE ledger.postings (
  posting bigint PRIMARY KEY CHECK (posting >= 1),
  operation bigint NOT NULL,
  row integer NOT NULL CHECK (row BETWEEN 1 AND 10000001),
  entry bytea CHECK (octet_length(entry) = 16),
  number integer,
  full_name text,
  contribution integer NOT NULL CHECK (contribution BETWEEN 1 AND 3),
  before integer,
  after integer,
  delta bigint NOT NULL CHECK (delta = coalesce(after, 0)::bigint - coalesce(before, 0)::bigint)
);
-- (A posting's operation is written in the same call as the posting, and no line of the journal
-- is ever removed; a foreign key would check it again for each of the million postings of a
-- reset. A reader refuses a posting of an operation the ledger does not hold.)
CREATE INDEX postings_of_operation ON ledger.postings (operation, posting);

-- The register texts an operation wrote: a registration's one line; an entry changed, two lines,
-- its texts before and after.
CREATE TABLE ledger.entry_texts (
  line bigint PRIMARY KEY CHECK (line >= 1),
  operation bigint NOT NULL,
  row integer NOT NULL CHECK (row BETWEEN 1 AND 10000001),
  entry bytea CHECK (octet_length(entry) = 16),
  number integer,
  full_name text,
  origin text,
  entry_date text,
  exit_date text
);
CREATE INDEX entry_texts_of_operation ON ledger.entry_texts (operation, line);

CREATE TABLE ledger.settings (
  name text PRIMARY KEY CHECK (name ~ '^[A-Za-z0-9_.]{1,100}$'),
  value text
);
INSERT INTO ledger.settings VALUES ('book_id', replace(gen_random_uuid()::text, '-', ''));

-- The flat lines of the journal, as a book's view gives them.
CREATE VIEW ledger.journal AS
SELECT row_number() OVER (ORDER BY operation, part, at) AS line,
  operation, id, kind, time, date, note, author, reverses, row, entry, number, full_name,
  contribution, before, after, delta, origin, entry_date, exit_date, file
FROM (
  SELECT o.operation, 1 AS part, p.posting AS at, o.id, o.kind, o.time, o.date, o.note,
    o.author, o.reverses, p.row, encode(p.entry, 'hex') AS entry, p.number, p.full_name,
    p.contribution, p.before, p.after, p.delta, t.origin, t.entry_date, t.exit_date, o.file
  FROM ledger.operations AS o JOIN ledger.postings AS p ON p.operation = o.operation
  LEFT JOIN ledger.entry_texts AS t ON t.operation = o.operation AND o.kind = 'Начисление'
  UNION ALL
  SELECT o.operation, 0, 0, o.id, o.kind, o.time, o.date, o.note, o.author, o.reverses,
    NULL, NULL, NULL, NULL, NULL, o.rows_before, o.rows_after, NULL, NULL, NULL, NULL, o.file
  FROM ledger.operations AS o
  WHERE o.rows_before IS NOT NULL OR o.rows_after IS NOT NULL
    OR (NOT EXISTS (SELECT FROM ledger.postings AS p WHERE p.operation = o.operation)
      AND NOT EXISTS (SELECT FROM ledger.entry_texts AS t WHERE t.operation = o.operation))
  UNION ALL
  SELECT o.operation, 2, t.line, o.id, o.kind, o.time, o.date, o.note, o.author, o.reverses,
    t.row, encode(t.entry, 'hex'), t.number, t.full_name, NULL, NULL, NULL, NULL, t.origin,
    t.entry_date, t.exit_date, o.file
  FROM ledger.operations AS o JOIN ledger.entry_texts AS t ON t.operation = o.operation
  WHERE o.kind <> 'Начисление'
) AS lines;

-- The journal is only appended to: no UPDATE, DELETE or TRUNCATE of its tables, by anyone, the
-- ledger's own functions included. (The owner or a superuser can drop these triggers: the README
-- says what that means for an audit.)
CREATE FUNCTION ledger.refuse_change() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RAISE EXCEPTION 'Журнал только дополняется: % в таблице % запрещено', TG_OP, TG_TABLE_NAME
    USING ERRCODE = 'RG900';
END
$$;
CREATE TRIGGER append_only BEFORE UPDATE OR DELETE ON ledger.operations
  FOR EACH STATEMENT EXECUTE FUNCTION ledger.refuse_change();
CREATE TRIGGER append_only_truncate BEFORE TRUNCATE ON ledger.operations
  FOR EACH STATEMENT EXECUTE FUNCTION ledger.refuse_change();
CREATE TRIGGER append_only BEFORE UPDATE OR DELETE ON ledger.postings
  FOR EACH STATEMENT EXECUTE FUNCTION ledger.refuse_change();
CREATE TRIGGER append_only_truncate BEFORE TRUNCATE ON ledger.postings
  FOR EACH STATEMENT EXECUTE FUNCTION ledger.refuse_change();
CREATE TRIGGER append_only BEFORE UPDATE OR DELETE ON ledger.entry_texts
  FOR EACH STATEMENT EXECUTE FUNCTION ledger.refuse_change();
CREATE TRIGGER append_only_truncate BEFORE TRUNCATE ON ledger.entry_texts
  FOR EACH STATEMENT EXECUTE FUNCTION ledger.refuse_change();

-- ---------------------------------------------------------------------------------------------
-- Helpers of the functions below (run with the owner's rights inside them; nobody else may call
-- them).

-- Refuses what the ledger cannot take.
CREATE FUNCTION ledger.refuse(p_code text, p_message text, p_detail text DEFAULT NULL)
RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF p_detail IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = p_code, MESSAGE = p_message;
  END IF;
  RAISE EXCEPTION USING ERRCODE = p_code, MESSAGE = p_message, DETAIL = p_detail;
END
$$;

-- The checks every call begins with: READ COMMITTED (each statement sees what was committed
-- before it, so the call sees every operation ordered before its own once it holds the lock), and
-- the operation's identity, new to the ledger.
CREATE FUNCTION ledger.check_call(p_id text) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  v_booked bigint;
BEGIN
  IF current_setting('transaction_isolation') <> 'read committed' THEN
    PERFORM ledger.refuse('RG010', 'Операции реестра проводятся только на уровне изоляции READ COMMITTED');
  END IF;
  IF p_id IS NULL OR p_id !~ '^[0-9a-f]{32}$' THEN
    PERFORM ledger.refuse('RG010', 'Идентификатор операции не из 32 шестнадцатеричных цифр');
  END IF;
  SELECT o.operation INTO v_booked FROM ledger.operations AS o WHERE o.id = p_id;
  IF FOUND THEN
    PERFORM ledger.refuse('RG001', 'Эта операция уже проведена', v_booked::text);
  END IF;
END
$$;

-- A member's identity passed as 32 hexadecimal digits; NULL for none.
CREATE FUNCTION ledger.entry_id(p_hex text) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF p_hex IS NULL THEN
    RETURN NULL;
  END IF;
  IF p_hex !~ '^[0-9a-f]{32}$' OR p_hex = repeat('0', 32) THEN
    PERFORM ledger.refuse('RG010', 'Идентификатор члена не из 32 шестнадцатеричных цифр');
  END IF;
  RETURN decode(p_hex, 'hex');
END
$$;

-- A text the ledger keeps: NULL for an empty one, at most 16 MiB of UTF-8.
CREATE FUNCTION ledger.kept_text(p_text text) RETURNS text
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF octet_length(p_text) > 16777216 THEN
    PERFORM ledger.refuse('RG010', 'Текст длиннее 16 МиБ');
  END IF;
  RETURN nullif(p_text, '');
END
$$;

-- The moment now, at the caller's offset from UTC (in minutes), as the journal keeps it:
-- 2026-03-14T10:05:00+03:00.
CREATE FUNCTION ledger.local_time(p_offset_minutes integer) RETURNS text
LANGUAGE plpgsql VOLATILE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  v_offset integer := coalesce(p_offset_minutes, 0);
BEGIN
  IF v_offset NOT BETWEEN -1439 AND 1439 THEN
    PERFORM ledger.refuse('RG010', 'Смещение местного времени вне пределов ±23:59');
  END IF;
  RETURN to_char((clock_timestamp() AT TIME ZONE 'UTC') + make_interval(mins => v_offset),
                 'YYYY-MM-DD"T"HH24:MI:SS')
         || CASE WHEN v_offset < 0 THEN '-' ELSE '+' END
         || lpad((abs(v_offset) / 60)::text, 2, '0') || ':' || lpad((abs(v_offset) % 60)::text, 2, '0');
END
$$;

-- The calendar date an operation's money counts on: the one given (YYYY-MM-DD), else the day of
-- its time.
CREATE FUNCTION ledger.operation_date(p_date text, p_time text) RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  v_day date;
BEGIN
  IF p_date IS NULL THEN
    RETURN substr(p_time, 1, 10);
  END IF;
  IF p_date !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' THEN
    PERFORM ledger.refuse('RG010', 'Дата операции не в виде 2026-03-14');
  END IF;
  BEGIN
    v_day := p_date::date;
  EXCEPTION WHEN others THEN
    PERFORM ledger.refuse('RG010', 'Такого дня нет в календаре: ' || p_date);
  END;
  RETURN p_date;
END
$$;

-- Waits for the ledger's order (the one row of `book`, locked until the call commits) and gives
-- the sizes and the next numbers of the journal's three tables.
CREATE FUNCTION ledger.take_order(
  OUT register_rows integer, OUT contribution_rows integer, OUT current_row integer,
  OUT next_operation bigint, OUT next_posting bigint, OUT next_line bigint)
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  SELECT b.register_rows, b.contribution_rows, b.current_row
    INTO register_rows, contribution_rows, current_row
    FROM ledger.book AS b FOR UPDATE;
  SELECT coalesce(max(o.operation), 0) + 1 INTO next_operation FROM ledger.operations AS o;
  SELECT coalesce(max(p.posting), 0) + 1 INTO next_posting FROM ledger.postings AS p;
  SELECT coalesce(max(t.line), 0) + 1 INTO next_line FROM ledger.entry_texts AS t;
END
$$;

-- Tells every listening window that the ledger has a new operation (its number) or setting. A
-- notice is a wake-up only: a window then reads what is past the last operation it holds.
CREATE FUNCTION ledger.tell(p_what text) RETURNS void
LANGUAGE sql SET search_path = pg_catalog, pg_temp AS $$
  SELECT pg_notify('register_ledger', p_what);
$$;

-- The texts an entry's edit (operation p_edit) changed put back, as the reversal p_operation:
-- each text the edit changed takes what the edit found where the ledger still holds what the edit
-- wrote (or holds what it found already); a text another writer changed since refuses the
-- reversal (RG009). Two lines of texts, before and after, as an edit's; the entry, found by its
-- identity, keeps its row, number and identity.
CREATE FUNCTION ledger.reverse_edit(p_edit bigint, p_operation bigint, p_line bigint) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  v_found record;   -- the edit's first line: the texts it found
  v_wrote record;   -- its second: the texts it wrote
  v_line record;
  v_was text[];
  v_put text[];
  v_now text[];
  v_new text[];
  v_names text[] := ARRAY['Ф.И.О.', 'Откуда', 'Дата входа', 'Дата выхода'];
BEGIN
  SELECT t.* INTO v_found FROM ledger.entry_texts AS t WHERE t.operation = p_edit ORDER BY t.line LIMIT 1;
  SELECT t.* INTO v_wrote FROM ledger.entry_texts AS t WHERE t.operation = p_edit ORDER BY t.line OFFSET 1 LIMIT 1;
  IF v_found IS NULL OR v_wrote IS NULL THEN
    PERFORM ledger.refuse('RG005', 'Сторно не проведено: у изменения записи нет его текстов');
  END IF;
  SELECT e.row, e.number, e.full_name, e.origin, e.entry_date, e.exit_date INTO v_line
    FROM ledger.entries AS e WHERE e.id = v_found.entry;
  IF NOT FOUND THEN
    PERFORM ledger.refuse('RG004', 'Сторно не проведено: записи № ' || coalesce(v_found.number::text, '')
                          || ' ' || coalesce(v_wrote.full_name, '') || ' больше нет в реестре');
  END IF;
  v_was := ARRAY[v_found.full_name, v_found.origin, v_found.entry_date, v_found.exit_date];
  v_put := ARRAY[v_wrote.full_name, v_wrote.origin, v_wrote.entry_date, v_wrote.exit_date];
  v_now := ARRAY[v_line.full_name, v_line.origin, v_line.entry_date, v_line.exit_date];
  v_new := v_now;
  FOR i IN 1 .. 4 LOOP
    IF v_put[i] IS DISTINCT FROM v_was[i] AND v_now[i] IS DISTINCT FROM v_was[i] THEN
      IF v_now[i] IS DISTINCT FROM v_put[i] THEN
        PERFORM ledger.refuse('RG009', 'Сторно не проведено: «' || v_names[i] || '» записи № '
                              || coalesce(v_line.number::text, '') || ' уже изменили в другой программе («'
                              || coalesce(v_now[i], '') || '»). Сначала сторнируйте более позднее изменение');
      END IF;
      v_new[i] := v_was[i];
    END IF;
  END LOOP;
  INSERT INTO ledger.entry_texts VALUES
    (p_line, p_operation, v_line.row, v_found.entry, v_line.number, v_now[1], v_now[2], v_now[3], v_now[4]),
    (p_line + 1, p_operation, v_line.row, v_found.entry, v_line.number, v_new[1], v_new[2], v_new[3], v_new[4]);
  UPDATE ledger.entries AS e SET full_name = v_new[1], origin = v_new[2], entry_date = v_new[3],
      exit_date = v_new[4]
    WHERE e.row = v_line.row;
END
$$;

-- ---------------------------------------------------------------------------------------------
-- The treasurers' functions. Each is one call, one transaction; each returns the number of the
-- operation it booked in the ledger's order.

-- Books an operation on the contributions:
--   'Взнос'      an amount added: its postings as the caller's window made them (arrays of one
--                length: the member's identity, the row the window knew, the contribution 1..3,
--                the cell's value before and after in the window). Each posting's change goes on
--                the row that holds the member now: a cell still as the window saw it takes the
--                window's value, otherwise the change goes on top of what others wrote; a sum
--                that would leave 32 bits is refused. A posting without an identity (a row that
--                holds amounts alone) is applied to the window's row, where that row holds no
--                member.
--   'Начисление за месяц'  a month's dues, its postings as an amount's (none where nobody was
--                charged); its date the first day of its month.
--   'Обнуление'  the reset: every contributions cell of rows 1 .. contribution_rows - 1 set to 0,
--                as the window's "Выполнить" does, cells others wrote meanwhile included; a
--                posting for every cell that was not 0 (an empty cell included). No postings are
--                passed.
--   'Сторно'     the reversal of the operation whose identity is p_reverses: its postings are
--                worked out here, from the operation as the ledger holds it (its net change on
--                each cell, taken off the cell of the member where the member is now; a cell a
--                reset turned from empty into 0, still 0, becomes empty again). Refused (RG002)
--                when that operation is reversed already. Dated the later of its day and the
--                reversed operation's date. No postings are passed. The reversal of an entry's
--                edit ('Изменение') puts its texts back instead (ledger.reverse_edit).
-- p_offset_minutes: the caller's offset from UTC, for the operation's time (the server's clock);
-- p_date: the date its money counts on (NULL: the day of its time); p_note: the treasurer's note.
-- The author is the role that logged in.
CREATE FUNCTION ledger.book_operation(
  p_id text, p_kind text, p_offset_minutes integer, p_date text, p_note text, p_reverses text,
  p_entries text[], p_rows integer[], p_contributions integer[], p_befores integer[],
  p_afters integer[])
RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
SET lock_timeout = '5s'
-- A reset and its reversal write a posting for each cell of the ledger: their sorts and joins in
-- memory, and no time spent compiling them.
SET work_mem = '256MB'
SET jit = off
SET enable_nestloop = on
AS $$
DECLARE
  v_order record;
  v_time text;
  v_date text;
  v_count integer := coalesce(cardinality(p_entries), 0);
  v_posting bigint;
  v_entry bytea;
  v_k integer;
  v_row integer;
  v_line record;
  v_current integer;
  v_next integer;
  v_delta bigint;
  v_sum bigint;
  v_target record;
  v_reverses text;
  v_bad record;
  v_reset boolean;
  v_first bigint;
  v_last bigint;
BEGIN
  PERFORM ledger.check_call(p_id);
  IF p_kind IS NULL OR p_kind NOT IN ('Взнос', 'Начисление за месяц', 'Обнуление', 'Сторно') THEN
    PERFORM ledger.refuse('RG010', 'Эта функция не проводит операций вида «' || coalesce(p_kind, '') || '»');
  END IF;
  IF (p_kind = 'Сторно') <> (p_reverses IS NOT NULL) THEN
    PERFORM ledger.refuse('RG010', 'Только сторно называет сторнируемую операцию, и называет её всегда');
  END IF;
  IF p_kind IN ('Взнос', 'Начисление за месяц') THEN
    IF (v_count = 0 AND p_kind = 'Взнос') OR (v_count > 0 AND array_ndims(p_entries) <> 1)
       OR coalesce(cardinality(p_rows), 0) <> v_count
       OR coalesce(cardinality(p_contributions), 0) <> v_count
       OR coalesce(cardinality(p_befores), 0) <> v_count
       OR coalesce(cardinality(p_afters), 0) <> v_count THEN
      PERFORM ledger.refuse('RG010', 'Проводки взноса переданы не поровну');
    END IF;
  ELSIF v_count <> 0 OR coalesce(cardinality(p_rows), 0) <> 0
        OR coalesce(cardinality(p_contributions), 0) <> 0 OR coalesce(cardinality(p_befores), 0) <> 0
        OR coalesce(cardinality(p_afters), 0) <> 0 THEN
    PERFORM ledger.refuse('RG010', 'Проводки обнуления и сторно составляет сам реестр');
  END IF;

  v_order := ledger.take_order();
  -- The identity again, now that every earlier writer has committed.
  PERFORM ledger.check_call(p_id);
  v_time := ledger.local_time(p_offset_minutes);
  v_date := ledger.operation_date(p_date, v_time);
  v_posting := v_order.next_posting;

  IF p_kind = 'Сторно' THEN
    SELECT o.operation, o.kind, o.date, o.id INTO v_target
      FROM ledger.operations AS o WHERE o.id = lower(p_reverses);
    IF NOT FOUND THEN
      PERFORM ledger.refuse('RG011', 'Сторно не проведено: операции ' || p_reverses || ' нет в журнале');
    END IF;
    IF v_target.kind = 'Сторно' THEN
      PERFORM ledger.refuse('RG005', 'Сторно не сторнируется: проведите операцию заново');
    ELSIF v_target.kind = 'Открыт файл' THEN
      PERFORM ledger.refuse('RG005', 'Открытие файла не отменяется: это не операция с деньгами');
    END IF;
    IF EXISTS (SELECT FROM ledger.operations AS o WHERE o.reverses = v_target.id) THEN
      PERFORM ledger.refuse('RG002', 'Операция уже сторнирована другой программой',
                            (SELECT o.operation::text FROM ledger.operations AS o WHERE o.reverses = v_target.id));
    END IF;
    IF v_target.date > v_date THEN
      v_date := v_target.date;
    END IF;
    v_reverses := v_target.id;
    v_reset := v_target.kind = 'Обнуление';
  END IF;

  INSERT INTO ledger.operations (operation, id, kind, time, date, note, author, reverses)
    VALUES (v_order.next_operation, p_id, p_kind, v_time, v_date, ledger.kept_text(p_note),
            session_user, v_reverses);

  IF p_kind IN ('Взнос', 'Начисление за месяц') THEN
    FOR i IN 1 .. v_count LOOP
      v_k := p_contributions[i];
      IF v_k IS NULL OR v_k NOT BETWEEN 1 AND 3 THEN
        PERFORM ledger.refuse('RG010', 'Взнос не 1, 2 или 3');
      END IF;
      v_entry := ledger.entry_id(p_entries[i]);
      IF v_entry IS NOT NULL THEN
        SELECT e.row, e.number, e.full_name, e.id, e.contribution_1, e.contribution_2, e.contribution_3
          INTO v_line FROM ledger.entries AS e WHERE e.id = v_entry;
      ELSE
        SELECT e.row, e.number, e.full_name, e.id, e.contribution_1, e.contribution_2, e.contribution_3
          INTO v_line FROM ledger.entries AS e WHERE e.row = p_rows[i] AND e.id IS NULL;
      END IF;
      IF NOT FOUND THEN
        PERFORM ledger.refuse('RG004', 'В реестре нет этого члена (его запись удалена или заменена другой)');
      END IF;
      v_current := CASE v_k WHEN 1 THEN v_line.contribution_1 WHEN 2 THEN v_line.contribution_2
                            ELSE v_line.contribution_3 END;
      v_delta := coalesce(p_afters[i], 0)::bigint - coalesce(p_befores[i], 0);
      IF v_current IS NOT DISTINCT FROM p_befores[i] THEN
        v_next := p_afters[i];
      ELSIF v_delta = 0 THEN
        v_next := v_current;
      ELSE
        v_sum := coalesce(v_current, 0)::bigint + v_delta;
        IF v_sum NOT BETWEEN -2147483648 AND 2147483647 THEN
          PERFORM ledger.refuse('RG003', 'Сумма в строке ' || v_line.row || ' вышла бы за пределы 32 бит');
        END IF;
        v_next := v_sum;
      END IF;
      UPDATE ledger.entries AS e SET
          contribution_1 = CASE WHEN v_k = 1 THEN v_next ELSE e.contribution_1 END,
          contribution_2 = CASE WHEN v_k = 2 THEN v_next ELSE e.contribution_2 END,
          contribution_3 = CASE WHEN v_k = 3 THEN v_next ELSE e.contribution_3 END
        WHERE e.row = v_line.row;
      INSERT INTO ledger.postings VALUES (v_posting, v_order.next_operation, v_line.row, v_line.id,
        v_line.number, v_line.full_name, v_k, v_current, v_next,
        coalesce(v_next, 0)::bigint - coalesce(v_current, 0));
      v_posting := v_posting + 1;
    END LOOP;

  ELSIF p_kind = 'Обнуление' THEN
    INSERT INTO ledger.postings
      SELECT v_posting - 1 + row_number() OVER (ORDER BY r.row, c.k), v_order.next_operation,
             r.row, e.id, e.number, e.full_name, c.k, c.cell, 0, -coalesce(c.cell, 0)::bigint
      FROM generate_series(1, v_order.contribution_rows - 1) AS r(row)
      LEFT JOIN ledger.entries AS e ON e.row = r.row
      CROSS JOIN LATERAL (VALUES (1, e.contribution_1), (2, e.contribution_2),
                                 (3, e.contribution_3)) AS c(k, cell)
      WHERE c.cell IS DISTINCT FROM 0;
    UPDATE ledger.entries AS e SET contribution_1 = 0, contribution_2 = 0, contribution_3 = 0
      WHERE e.row < v_order.contribution_rows
        AND (e.contribution_1 IS DISTINCT FROM 0 OR e.contribution_2 IS DISTINCT FROM 0
             OR e.contribution_3 IS DISTINCT FROM 0);
    INSERT INTO ledger.entries (row, contribution_1, contribution_2, contribution_3)
      SELECT r.row, 0, 0, 0 FROM generate_series(1, v_order.contribution_rows - 1) AS r(row)
      WHERE NOT EXISTS (SELECT FROM ledger.entries AS e WHERE e.row = r.row);

  ELSIF v_target.kind = 'Изменение' THEN
    PERFORM ledger.reverse_edit(v_target.operation, v_order.next_operation, v_order.next_line);

  ELSE
    -- The reversed operation's postings, one line for each member (by identity; a posting without
    -- one, its row's), found where the member is now: for each contribution, the net change (its
    -- postings on that cell added up), whether a reset found the cell empty, and what the reversal
    -- makes of the cell, or why it cannot. Checked whole before anything is written; then the
    -- postings in the order of the reversed operation's, and each member's row once.
    SELECT min(p.posting), max(p.posting) INTO v_first, v_last
      FROM ledger.postings AS p WHERE p.operation = v_target.operation;
    IF v_last - v_first >= 10000 THEN
      -- Many cells (a reset's): joined whole, never looked up one by one (the planner may not
      -- know yet how many postings an operation committed a moment ago has).
      PERFORM pg_catalog.set_config('enable_nestloop', 'off', true);
    END IF;
    WITH members AS MATERIALIZED (
      SELECT t.*,
             CASE WHEN t.again_1 OR t.current_1 IS NULL
                    OR t.total_1 NOT BETWEEN -2147483648 AND 2147483647 THEN NULL
               ELSE t.total_1::integer END AS next_1,
             t.net_1 IS NOT NULL AND (t.again_1 OR t.net_1 <> 0) AS changes_1,
             CASE WHEN t.net_1 IS NULL OR t.again_1 OR t.net_1 = 0 THEN NULL
               WHEN t.current_1 IS NULL THEN 'empty'
               WHEN t.total_1 NOT BETWEEN -2147483648 AND 2147483647 THEN 'overflow' END AS problem_1,
             CASE WHEN t.again_2 OR t.current_2 IS NULL
                    OR t.total_2 NOT BETWEEN -2147483648 AND 2147483647 THEN NULL
               ELSE t.total_2::integer END AS next_2,
             t.net_2 IS NOT NULL AND (t.again_2 OR t.net_2 <> 0) AS changes_2,
             CASE WHEN t.net_2 IS NULL OR t.again_2 OR t.net_2 = 0 THEN NULL
               WHEN t.current_2 IS NULL THEN 'empty'
               WHEN t.total_2 NOT BETWEEN -2147483648 AND 2147483647 THEN 'overflow' END AS problem_2,
             CASE WHEN t.again_3 OR t.current_3 IS NULL
                    OR t.total_3 NOT BETWEEN -2147483648 AND 2147483647 THEN NULL
               ELSE t.total_3::integer END AS next_3,
             t.net_3 IS NOT NULL AND (t.again_3 OR t.net_3 <> 0) AS changes_3,
             CASE WHEN t.net_3 IS NULL OR t.again_3 OR t.net_3 = 0 THEN NULL
               WHEN t.current_3 IS NULL THEN 'empty'
               WHEN t.total_3 NOT BETWEEN -2147483648 AND 2147483647 THEN 'overflow' END AS problem_3
      FROM (
        SELECT c.*,
               coalesce(v_reset AND c.empty_1 AND c.current_1 = 0, false) AS again_1,
               c.current_1::bigint - c.net_1::bigint AS total_1,
               coalesce(v_reset AND c.empty_2 AND c.current_2 = 0, false) AS again_2,
               c.current_2::bigint - c.net_2::bigint AS total_2,
               coalesce(v_reset AND c.empty_3 AND c.current_3 = 0, false) AS again_3,
               c.current_3::bigint - c.net_3::bigint AS total_3
        FROM (
          SELECT m.*, coalesce(by_id.row, by_row.row) AS row_now,
                 coalesce(by_id.id, by_row.id) AS entry_now,
                 coalesce(by_id.number, by_row.number) AS number,
                 coalesce(by_id.full_name, by_row.full_name) AS full_name,
                 by_id.row IS NULL AND by_row.row IS NULL AS gone,
                 coalesce(by_id.contribution_1, by_row.contribution_1) AS current_1,
                 coalesce(by_id.contribution_2, by_row.contribution_2) AS current_2,
                 coalesce(by_id.contribution_3, by_row.contribution_3) AS current_3
          FROM (
            SELECT p.entry, CASE WHEN p.entry IS NULL THEN p.row END AS bare_row,
                   sum(p.delta) FILTER (WHERE p.contribution = 1) AS net_1,
                   sum(p.delta) FILTER (WHERE p.contribution = 2) AS net_2,
                   sum(p.delta) FILTER (WHERE p.contribution = 3) AS net_3,
                   min(p.posting) FILTER (WHERE p.contribution = 1) AS first_1,
                   min(p.posting) FILTER (WHERE p.contribution = 2) AS first_2,
                   min(p.posting) FILTER (WHERE p.contribution = 3) AS first_3,
                   bool_or(p.before IS NULL) FILTER (WHERE p.contribution = 1) AS empty_1,
                   bool_or(p.before IS NULL) FILTER (WHERE p.contribution = 2) AS empty_2,
                   bool_or(p.before IS NULL) FILTER (WHERE p.contribution = 3) AS empty_3
            FROM ledger.postings AS p
            WHERE p.operation = v_target.operation
            GROUP BY p.entry, CASE WHEN p.entry IS NULL THEN p.row END
          ) AS m
          LEFT JOIN ledger.entries AS by_id ON by_id.id = m.entry
          LEFT JOIN ledger.entries AS by_row ON by_row.row = m.bare_row AND by_row.id IS NULL
        ) AS c
      ) AS t
    ), bad AS (
      -- The first cell, in the order of the reversed operation's postings, that cannot be
      -- reversed (looked for among the members that have one).
      SELECT m.row_now, m.number, m.full_name, c.k, c.first,
             CASE WHEN m.gone THEN 'gone' ELSE c.problem END AS problem
      FROM members AS m
      CROSS JOIN LATERAL (VALUES (1, m.first_1, m.problem_1), (2, m.first_2, m.problem_2),
                                 (3, m.first_3, m.problem_3)) AS c(k, first, problem)
      WHERE (m.gone OR m.problem_1 IS NOT NULL OR m.problem_2 IS NOT NULL OR m.problem_3 IS NOT NULL)
        AND c.first IS NOT NULL AND (m.gone OR c.problem IS NOT NULL)
      ORDER BY c.first LIMIT 1
    ), cells AS (
      SELECT m.row_now, m.entry_now, m.number, m.full_name, c.*
      FROM members AS m
      CROSS JOIN LATERAL (VALUES
          (1, m.first_1, m.current_1, m.next_1, m.changes_1),
          (2, m.first_2, m.current_2, m.next_2, m.changes_2),
          (3, m.first_3, m.current_3, m.next_3, m.changes_3))
        AS c(k, first, current, next, changes)
      WHERE c.changes AND NOT EXISTS (SELECT FROM bad)
    ), posted AS (
      INSERT INTO ledger.postings
        SELECT v_posting - 1 + row_number() OVER (ORDER BY c.first), v_order.next_operation,
               c.row_now, c.entry_now, c.number, c.full_name, c.k, c.current, c.next,
               coalesce(c.next, 0)::bigint - coalesce(c.current, 0)
        FROM cells AS c
    ), updated AS (
      UPDATE ledger.entries AS e SET
          contribution_1 = CASE WHEN m.changes_1 THEN m.next_1 ELSE e.contribution_1 END,
          contribution_2 = CASE WHEN m.changes_2 THEN m.next_2 ELSE e.contribution_2 END,
          contribution_3 = CASE WHEN m.changes_3 THEN m.next_3 ELSE e.contribution_3 END
        FROM members AS m
        WHERE e.row = m.row_now AND NOT m.gone AND (m.changes_1 OR m.changes_2 OR m.changes_3)
          AND NOT EXISTS (SELECT FROM bad)
    )
    SELECT * INTO v_bad FROM bad;
    -- Every cell was checked before anything was written: a cell that cannot be reversed leaves
    -- the ledger as it was.
    IF FOUND THEN
      IF v_bad.problem = 'gone' THEN
        -- The member as the reversed operation's posting names it.
        SELECT p.number, p.full_name INTO v_line FROM ledger.postings AS p WHERE p.posting = v_bad.first;
        PERFORM ledger.refuse('RG004', 'Сторно не проведено: записи № ' || coalesce(v_line.number::text, '')
                              || ' ' || coalesce(v_line.full_name, '') || ' больше нет в реестре');
      ELSIF v_bad.problem = 'empty' THEN
        PERFORM ledger.refuse('RG006', 'Сторно не проведено: у записи № ' || coalesce(v_bad.number::text, '')
                              || ' ' || coalesce(v_bad.full_name, '') || ' взнос ' || v_bad.k
                              || ' пуст (его очистили после операции), снять с него нечего. Впишите в него сумму и сторнируйте снова');
      ELSE
        PERFORM ledger.refuse('RG003', 'Сумма в строке ' || v_bad.row_now || ' вышла бы за пределы 32 бит');
      END IF;
    END IF;
  END IF;

  PERFORM ledger.tell(v_order.next_operation::text);
  RETURN v_order.next_operation;
END
$$;

-- Registers an entry at the ledger's entry row (register_rows - 1), numbered by that row, with
-- the member's identity, its four texts and its dues (the three contributions as the
-- registration leaves them, the cells of a hidden row written over); the row counts and the
-- current row as a registration sets them. Refused where the ledger has no room or holds a
-- member of that identity already.
CREATE FUNCTION ledger.register_entry(
  p_id text, p_entry text, p_offset_minutes integer, p_date text, p_note text,
  p_full_name text, p_origin text, p_entry_date text, p_exit_date text, p_dues integer[])
RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
SET lock_timeout = '5s'
AS $$
DECLARE
  v_order record;
  v_time text;
  v_entry bytea;
  v_row integer;
  v_old record;
  v_texts text[];
BEGIN
  PERFORM ledger.check_call(p_id);
  v_entry := ledger.entry_id(p_entry);
  IF v_entry IS NULL THEN
    PERFORM ledger.refuse('RG010', 'У новой записи нет идентификатора');
  END IF;
  IF coalesce(cardinality(p_dues), 0) <> 3 OR array_ndims(p_dues) <> 1
     OR p_dues[1] IS NULL OR p_dues[2] IS NULL OR p_dues[3] IS NULL THEN
    PERFORM ledger.refuse('RG010', 'Начисление новой записи — три суммы');
  END IF;
  v_texts := ARRAY[ledger.kept_text(p_full_name), ledger.kept_text(p_origin),
                   ledger.kept_text(p_entry_date), ledger.kept_text(p_exit_date)];

  v_order := ledger.take_order();
  PERFORM ledger.check_call(p_id);
  v_row := v_order.register_rows - 1;
  IF v_row < 1 OR v_row > 10000000 THEN
    PERFORM ledger.refuse('RG007', 'В реестре нет места для новой записи');
  END IF;
  IF EXISTS (SELECT FROM ledger.entries AS e WHERE e.id = v_entry) THEN
    PERFORM ledger.refuse('RG008', 'В реестре уже есть член с этим идентификатором');
  END IF;
  v_time := ledger.local_time(p_offset_minutes);

  SELECT e.contribution_1, e.contribution_2, e.contribution_3 INTO v_old
    FROM ledger.entries AS e WHERE e.row = v_row;
  INSERT INTO ledger.operations (operation, id, kind, time, date, note, author)
    VALUES (v_order.next_operation, p_id, 'Начисление', v_time,
            ledger.operation_date(p_date, v_time), ledger.kept_text(p_note), session_user);
  INSERT INTO ledger.entries AS e VALUES (v_row, v_row, v_texts[1], v_texts[2], v_texts[3],
      v_texts[4], p_dues[1], p_dues[2], p_dues[3], v_entry)
    ON CONFLICT (row) DO UPDATE SET number = excluded.number, full_name = excluded.full_name,
      origin = excluded.origin, entry_date = excluded.entry_date, exit_date = excluded.exit_date,
      contribution_1 = excluded.contribution_1, contribution_2 = excluded.contribution_2,
      contribution_3 = excluded.contribution_3, id = excluded.id;
  INSERT INTO ledger.postings VALUES
    (v_order.next_posting, v_order.next_operation, v_row, v_entry, v_row, v_texts[1], 1,
     v_old.contribution_1, p_dues[1], p_dues[1]::bigint - coalesce(v_old.contribution_1, 0)),
    (v_order.next_posting + 1, v_order.next_operation, v_row, v_entry, v_row, v_texts[1], 2,
     v_old.contribution_2, p_dues[2], p_dues[2]::bigint - coalesce(v_old.contribution_2, 0)),
    (v_order.next_posting + 2, v_order.next_operation, v_row, v_entry, v_row, v_texts[1], 3,
     v_old.contribution_3, p_dues[3], p_dues[3]::bigint - coalesce(v_old.contribution_3, 0));
  INSERT INTO ledger.entry_texts VALUES (v_order.next_line, v_order.next_operation, v_row, v_entry,
    v_row, v_texts[1], v_texts[2], v_texts[3], v_texts[4]);
  UPDATE ledger.book SET register_rows = v_row + 2, contribution_rows = v_row + 1, current_row = v_row;

  PERFORM ledger.tell(v_order.next_operation::text);
  RETURN v_order.next_operation;
END
$$;

-- Changes an entry's register texts (full name, origin, entry date, exit date): p_before the
-- four texts as the caller's window showed them, p_after as it leaves them. A text the caller
-- leaves as it was keeps whatever another writer made of it; a text it changes takes the new
-- value where the ledger still holds what the window showed, and the call is refused (RG009)
-- where another writer changed that text meanwhile. The entry, found by its identity, keeps its
-- row, number and identity. The operation ("Изменение") has two lines of texts, before and after.
CREATE FUNCTION ledger.change_entry(
  p_id text, p_entry text, p_offset_minutes integer, p_note text, p_before text[], p_after text[])
RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
SET lock_timeout = '5s'
AS $$
DECLARE
  v_order record;
  v_time text;
  v_entry bytea;
  v_line record;
  v_now text[];
  v_new text[];
  v_before text;
  v_after text;
  v_names text[] := ARRAY['Ф.И.О.', 'Откуда', 'Дата входа', 'Дата выхода'];
BEGIN
  PERFORM ledger.check_call(p_id);
  v_entry := ledger.entry_id(p_entry);
  IF v_entry IS NULL THEN
    PERFORM ledger.refuse('RG010', 'Изменяемая запись не названа идентификатором');
  END IF;
  IF coalesce(cardinality(p_before), 0) <> 4 OR coalesce(cardinality(p_after), 0) <> 4
     OR array_ndims(p_before) <> 1 OR array_ndims(p_after) <> 1 THEN
    PERFORM ledger.refuse('RG010', 'Тексты записи — четыре до и четыре после');
  END IF;

  v_order := ledger.take_order();
  PERFORM ledger.check_call(p_id);
  SELECT e.row, e.number, e.full_name, e.origin, e.entry_date, e.exit_date INTO v_line
    FROM ledger.entries AS e WHERE e.id = v_entry;
  IF NOT FOUND THEN
    PERFORM ledger.refuse('RG004', 'В реестре нет этого члена (его запись удалена или заменена другой)');
  END IF;
  v_now := ARRAY[v_line.full_name, v_line.origin, v_line.entry_date, v_line.exit_date];
  v_new := v_now;
  FOR i IN 1 .. 4 LOOP
    v_before := ledger.kept_text(p_before[i]);
    v_after := ledger.kept_text(p_after[i]);
    IF v_after IS DISTINCT FROM v_before AND v_now[i] IS DISTINCT FROM v_after THEN
      IF v_now[i] IS DISTINCT FROM v_before THEN
        PERFORM ledger.refuse('RG009', 'Запись № ' || coalesce(v_line.number::text, '') || ': «'
                              || v_names[i] || '» уже изменили в другой программе («'
                              || coalesce(v_now[i], '') || '»)');
      END IF;
      v_new[i] := v_after;
    END IF;
  END LOOP;
  v_time := ledger.local_time(p_offset_minutes);

  INSERT INTO ledger.operations (operation, id, kind, time, date, note, author)
    VALUES (v_order.next_operation, p_id, 'Изменение', v_time, substr(v_time, 1, 10),
            ledger.kept_text(p_note), session_user);
  INSERT INTO ledger.entry_texts VALUES
    (v_order.next_line, v_order.next_operation, v_line.row, v_entry, v_line.number,
     v_now[1], v_now[2], v_now[3], v_now[4]),
    (v_order.next_line + 1, v_order.next_operation, v_line.row, v_entry, v_line.number,
     v_new[1], v_new[2], v_new[3], v_new[4]);
  UPDATE ledger.entries AS e SET full_name = v_new[1], origin = v_new[2], entry_date = v_new[3],
      exit_date = v_new[4]
    WHERE e.row = v_line.row;

  PERFORM ledger.tell(v_order.next_operation::text);
  RETURN v_order.next_operation;
END
$$;

-- Sets a named value kept with the ledger (the statement's settings): the later call's value
-- holds. A setting is no operation; its notice is "settings".
CREATE FUNCTION ledger.change_setting(p_name text, p_value text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
SET lock_timeout = '5s'
AS $$
BEGIN
  IF current_setting('transaction_isolation') <> 'read committed' THEN
    PERFORM ledger.refuse('RG010', 'Операции реестра проводятся только на уровне изоляции READ COMMITTED');
  END IF;
  IF p_name IS NULL OR p_name !~ '^[A-Za-z0-9_.]{1,100}$' OR p_name = 'book_id' THEN
    PERFORM ledger.refuse('RG010', 'Такой настройки нет: ' || coalesce(p_name, ''));
  END IF;
  PERFORM ledger.take_order();
  INSERT INTO ledger.settings VALUES (p_name, ledger.kept_text(p_value))
    ON CONFLICT (name) DO UPDATE SET value = excluded.value;
  PERFORM ledger.tell('settings');
END
$$;

-- Puts a whole ledger (a book's tables and journal, as a treasurer's window holds them) into this
-- one, which must be empty: no operation, no entry. The arrays of each table are of one length:
-- entries by row (the identities as 32 hexadecimal digits); operations in the journal's order,
-- numbered 1, 2, ... as they come (a reversal names its operation's identity); postings in the
-- journal's order, each naming its operation by that number; the texts of registrations and of
-- register files opened, likewise. p_sizes: register_rows, contribution_rows, current_row. The
-- settings are the window's, but the ledger keeps its own identity (book_id). The operations keep
-- their times, dates, notes and authors. p_id: the identity of the journal's last operation (or a
-- new one for a journal without operations), which a caller that lost the answer looks up.
-- Returns the number of operations put in.
CREATE FUNCTION ledger.upload(
  p_id text, p_sizes integer[],
  p_rows integer[], p_numbers integer[], p_names text[], p_origins text[], p_entry_dates text[],
  p_exit_dates text[], p_c1 integer[], p_c2 integer[], p_c3 integer[], p_ids text[],
  p_op_ids text[], p_kinds text[], p_times text[], p_dates text[], p_notes text[], p_authors text[],
  p_reverses text[], p_files text[], p_rows_before integer[], p_rows_after integer[],
  p_p_ops integer[], p_p_rows integer[], p_p_entries text[], p_p_numbers integer[], p_p_names text[],
  p_p_contributions integer[], p_p_befores integer[], p_p_afters integer[],
  p_t_ops integer[], p_t_rows integer[], p_t_entries text[], p_t_numbers integer[], p_t_names text[],
  p_t_origins text[], p_t_entry_dates text[], p_t_exit_dates text[],
  p_setting_names text[], p_setting_values text[])
RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
SET lock_timeout = '5s'
SET work_mem = '256MB'
SET jit = off
AS $$
DECLARE
  v_operations integer := coalesce(cardinality(p_op_ids), 0);
  v_entries integer := coalesce(cardinality(p_rows), 0);
  v_postings integer := coalesce(cardinality(p_p_ops), 0);
  v_texts integer := coalesce(cardinality(p_t_ops), 0);
BEGIN
  IF current_setting('transaction_isolation') <> 'read committed' THEN
    PERFORM ledger.refuse('RG010', 'Операции реестра проводятся только на уровне изоляции READ COMMITTED');
  END IF;
  IF p_id IS NULL OR p_id !~ '^[0-9a-f]{32}$' THEN
    PERFORM ledger.refuse('RG010', 'Идентификатор операции не из 32 шестнадцатеричных цифр');
  END IF;
  IF coalesce(cardinality(p_sizes), 0) <> 3
     OR ARRAY[coalesce(cardinality(p_numbers), 0), coalesce(cardinality(p_names), 0),
              coalesce(cardinality(p_origins), 0), coalesce(cardinality(p_entry_dates), 0),
              coalesce(cardinality(p_exit_dates), 0), coalesce(cardinality(p_c1), 0),
              coalesce(cardinality(p_c2), 0), coalesce(cardinality(p_c3), 0),
              coalesce(cardinality(p_ids), 0)] <> array_fill(v_entries, ARRAY[9])
     OR ARRAY[coalesce(cardinality(p_kinds), 0), coalesce(cardinality(p_times), 0),
              coalesce(cardinality(p_dates), 0), coalesce(cardinality(p_notes), 0),
              coalesce(cardinality(p_authors), 0), coalesce(cardinality(p_reverses), 0),
              coalesce(cardinality(p_files), 0), coalesce(cardinality(p_rows_before), 0),
              coalesce(cardinality(p_rows_after), 0)] <> array_fill(v_operations, ARRAY[9])
     OR ARRAY[coalesce(cardinality(p_p_rows), 0), coalesce(cardinality(p_p_entries), 0),
              coalesce(cardinality(p_p_numbers), 0), coalesce(cardinality(p_p_names), 0),
              coalesce(cardinality(p_p_contributions), 0), coalesce(cardinality(p_p_befores), 0),
              coalesce(cardinality(p_p_afters), 0)] <> array_fill(v_postings, ARRAY[7])
     OR ARRAY[coalesce(cardinality(p_t_rows), 0), coalesce(cardinality(p_t_entries), 0),
              coalesce(cardinality(p_t_numbers), 0), coalesce(cardinality(p_t_names), 0),
              coalesce(cardinality(p_t_origins), 0), coalesce(cardinality(p_t_entry_dates), 0),
              coalesce(cardinality(p_t_exit_dates), 0)] <> array_fill(v_texts, ARRAY[7])
     OR coalesce(cardinality(p_setting_names), 0) <> coalesce(cardinality(p_setting_values), 0) THEN
    PERFORM ledger.refuse('RG010', 'Таблицы выгружаемой книги переданы не поровну');
  END IF;

  PERFORM ledger.take_order();
  IF EXISTS (SELECT FROM ledger.operations) OR EXISTS (SELECT FROM ledger.entries) THEN
    PERFORM ledger.refuse('RG012', 'Реестр на сервере не пуст: в нём уже есть записи или операции. '
                          || 'Книгу можно выгрузить только в пустой реестр');
  END IF;
  IF EXISTS (SELECT FROM unnest(p_p_ops) AS o(op) WHERE o.op IS NULL OR o.op NOT BETWEEN 1 AND v_operations)
     OR EXISTS (SELECT FROM unnest(p_t_ops) AS o(op) WHERE o.op IS NULL OR o.op NOT BETWEEN 1 AND v_operations) THEN
    PERFORM ledger.refuse('RG010', 'Проводка выгружаемой книги называет операцию, которой в ней нет');
  END IF;
  IF EXISTS (SELECT FROM unnest(p_reverses) AS r(id) WHERE r.id IS NOT NULL
               AND r.id <> ALL (p_op_ids)) THEN
    PERFORM ledger.refuse('RG011', 'Сторно выгружаемой книги называет операцию, которой в ней нет');
  END IF;

  INSERT INTO ledger.entries
    SELECT e.row, e.number, ledger.kept_text(e.full_name), ledger.kept_text(e.origin),
           ledger.kept_text(e.entry_date), ledger.kept_text(e.exit_date), e.c1, e.c2, e.c3,
           decode(e.id, 'hex')
    FROM unnest(p_rows, p_numbers, p_names, p_origins, p_entry_dates, p_exit_dates, p_c1, p_c2,
                p_c3, p_ids) AS e(row, number, full_name, origin, entry_date, exit_date, c1, c2, c3, id);
  INSERT INTO ledger.operations
    SELECT o.n, o.id, o.kind, o.time, o.date, ledger.kept_text(o.note), ledger.kept_text(o.author),
           o.reverses, ledger.kept_text(o.file), o.rows_before, o.rows_after
    FROM unnest(p_op_ids, p_kinds, p_times, p_dates, p_notes, p_authors, p_reverses, p_files,
                p_rows_before, p_rows_after) WITH ORDINALITY
      AS o(id, kind, time, date, note, author, reverses, file, rows_before, rows_after, n);
  INSERT INTO ledger.postings
    SELECT p.n, p.op, p.row, decode(p.entry, 'hex'), p.number, ledger.kept_text(p.full_name),
           p.contribution, p.before, p.after, coalesce(p.after, 0)::bigint - coalesce(p.before, 0)
    FROM unnest(p_p_ops, p_p_rows, p_p_entries, p_p_numbers, p_p_names, p_p_contributions,
                p_p_befores, p_p_afters) WITH ORDINALITY
      AS p(op, row, entry, number, full_name, contribution, before, after, n);
  INSERT INTO ledger.entry_texts
    SELECT t.n, t.op, t.row, decode(t.entry, 'hex'), t.number, ledger.kept_text(t.full_name),
           ledger.kept_text(t.origin), ledger.kept_text(t.entry_date), ledger.kept_text(t.exit_date)
    FROM unnest(p_t_ops, p_t_rows, p_t_entries, p_t_numbers, p_t_names, p_t_origins,
                p_t_entry_dates, p_t_exit_dates) WITH ORDINALITY
      AS t(op, row, entry, number, full_name, origin, entry_date, exit_date, n);
  INSERT INTO ledger.settings
    SELECT s.name, ledger.kept_text(s.value) FROM unnest(p_setting_names, p_setting_values) AS s(name, value)
    WHERE s.name IS DISTINCT FROM 'book_id'
    ON CONFLICT (name) DO UPDATE SET value = excluded.value;
  UPDATE ledger.book SET register_rows = p_sizes[1], contribution_rows = p_sizes[2],
                         current_row = p_sizes[3];
  IF v_operations > 0 AND (SELECT o.id FROM ledger.operations AS o WHERE o.operation = v_operations) <> p_id THEN
    PERFORM ledger.refuse('RG010', 'Идентификатор выгрузки не идентификатор последней операции книги');
  END IF;

  PERFORM ledger.tell(v_operations::text);
  RETURN v_operations;
END
$$;

-- Rights: treasurers and auditors read every table and the journal; treasurers call the five
-- functions above; nobody else calls anything, and nobody but the owner writes.
REVOKE ALL ON ALL TABLES IN SCHEMA ledger FROM PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA ledger TO register_treasurer, register_auditor;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA ledger FROM PUBLIC;
GRANT EXECUTE ON FUNCTION
    ledger.book_operation(text, text, integer, text, text, text, text[], integer[], integer[], integer[], integer[]),
    ledger.register_entry(text, text, integer, text, text, text, text, text, text, integer[]),
    ledger.change_entry(text, text, integer, text, text[], text[]),
    ledger.change_setting(text, text),
    ledger.upload(text, integer[], integer[], integer[], text[], text[], text[], text[], integer[],
                  integer[], integer[], text[], text[], text[], text[], text[], text[], text[],
                  text[], text[], integer[], integer[], integer[], integer[], text[], integer[],
                  text[], integer[], integer[], integer[], integer[], integer[], text[], integer[],
                  text[], text[], text[], text[], text[], text[])
  TO register_treasurer;

COMMIT;
