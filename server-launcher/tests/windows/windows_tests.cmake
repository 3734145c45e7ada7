# Windows tests (filled below)
