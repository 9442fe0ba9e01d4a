# Every timer reading (hours:minutes:seconds,hundredths) stands as HH:MM:SS,hh.
s/[0-9][0-9]:[0-9][0-9]:[0-9][0-9],[0-9][0-9]/HH:MM:SS,hh/g
