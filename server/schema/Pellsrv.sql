-- The system's own tables in DB/DB.FDB. Every other table belongs to the
-- clients' application and comes from their SQL.
--
-- The database and all text columns are in character set NONE: text is
-- stored as the bytes the clients send (code page 936) and read back the
-- same. Passwords are plain text, as the login and password change compare
-- them in SQL.

-- User groups. purview: the group's rights, whole 8-byte units; bit 0 of
-- the first byte is the right to log in.
create table bgrou (
  gid     integer not null,
  gname   varchar(40),
  purview blob sub_type 0,
  constraint pk_bgrou primary key (gid)
);

-- Users. uid identifies a user (password change); code is the login code.
-- valid = 1 lets the user log in; it stands in this table only, so the
-- login query may name it without an alias. gid has no foreign key: a user
-- of a group that has no row logs in as nobody (purview null), not as an
-- error.
create table bempl (
  uid   varchar(20) not null,
  code  varchar(20) not null,
  pwd   varchar(20),
  name  varchar(40),
  gid   integer,
  valid smallint default 1 not null,
  constraint pk_bempl primary key (uid)
);

create index ix_bempl_code on bempl (code);
