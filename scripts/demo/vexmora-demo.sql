-- A small access-control database for the demo: the version row, the group
-- columns of that version, a group of staff entered by hand before the
-- directory was connected, and two of its people. Anna Sokolova (table number
-- 1002) is in the directory too and is taken over by her number; she was
-- locked by hand and the directory has her enabled.
INSERT INTO variables VALUES ('version', '4.2.1');
ALTER TABLE employeegroup ADD COLUMN isfloortransfersinherited boolean NOT NULL DEFAULT false;
ALTER TABLE employeegroup ADD COLUMN isorganizationsinherited boolean NOT NULL DEFAULT false;
ALTER TABLE employeegroup ADD COLUMN istagsinherited boolean NOT NULL DEFAULT false;
INSERT INTO employeegroup (_id, name) VALUES ('6a3f0c1e-2b4d-4e8f-9a10-3c5d7e9f1b20', 'Staff');
INSERT INTO employeegroup (_id, name) VALUES ('0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f60', 'Неизвестные нарушители');
INSERT INTO employee (_id, firstname, secondname, lastname, tablenumber, employeegroupid, islocked)
  VALUES ('f1e2d3c4-b5a6-4978-8a9b-0c1d2e3f4a5b', 'Anna', '', 'Sokolova', 1002,
          '6a3f0c1e-2b4d-4e8f-9a10-3c5d7e9f1b20', true);
INSERT INTO employee (_id, firstname, secondname, lastname, tablenumber, employeegroupid)
  VALUES ('a0b1c2d3-e4f5-4607-8819-2a3b4c5d6e7f', 'Guard', '', 'Nightshift', 90001,
          '6a3f0c1e-2b4d-4e8f-9a10-3c5d7e9f1b20');
