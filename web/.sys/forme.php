<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Brenla: a share for you</title></head>
<body>
<h1>Something has been shared with you</h1>
<p>Open the Brenla app and sign in with the account this invitation was sent to: the share is listed under the shares you received.</p>
</body>
</html>
