@echo off
rem Shows kavrel at work on this computer: starts kavrel-feed.exe, the local
rem alert service, on 127.0.0.1 replaying the sample alerts in a loop, and runs
rem kavrel.exe against it in this console. Quit kavrel with q (or Escape, or
rem Ctrl+C); the feed stops with it. p pauses the table, m mutes the bell.
setlocal
cd /d "%~dp0"

set "work=%TEMP%\kavrel-demo-%RANDOM%%RANDOM%"
mkdir "%work%"
if not exist "%work%\" exit /b 1

rem A fixed port: if another program holds it, the feed says so here and kavrel's
rem footer shows it disconnected.
set "port=48080"
rem The key is checked by the feed and masked by kavrel wherever it would show.
set "KAVREL_FEED_API_KEY=demo-%RANDOM%%RANDOM%"
start "" /b kavrel-feed.exe --replay sample-feed.jsonl --loop --restamp --rate 3 --ping-every 30 ^
  --listen 127.0.0.1 --port %port% --log "%work%\feed.log" --pid-file "%work%\feed.pid" >nul
rem A second for the feed to start listening.
ping -n 2 127.0.0.1 >nul

set "config=%work%\kavrel.toml"
>"%config%" echo [agent]
>>"%config%" echo id = "kavrel-demo"
>>"%config%" echo [connection]
>>"%config%" echo websocket_url = "ws://127.0.0.1:%port%/api/ws/alerts"
>>"%config%" echo api_key = "%KAVREL_FEED_API_KEY%"
>>"%config%" echo [display]
>>"%config%" echo display_mode = "standard"
>>"%config%" echo min_tier = "C"
>>"%config%" echo fit_terminal = true
>>"%config%" echo show_connection = true
>>"%config%" echo interactive = true
>>"%config%" echo [filter]
>>"%config%" echo watchlist = ["BBAI", "LUNR"]

kavrel.exe --config "%config%"
set status=%errorlevel%

rem The feed this demo started ends here, by the process id it wrote; any other
rem kavrel-feed.exe goes on.
set "feed_pid="
if exist "%work%\feed.pid" set /p feed_pid=<"%work%\feed.pid"
if defined feed_pid taskkill /f /pid %feed_pid% >nul 2>&1
rmdir /s /q "%work%" >nul 2>&1
exit /b %status%
