import sys

from ravlin.cli import main

sys.exit(main())
